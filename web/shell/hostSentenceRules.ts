// The host answers its failures with English sentences: its texts are shared by every caller and
// the page classifies some failures by them, so they stay as they are in errors and stored jobs.
// What the cashier reads comes from the catalogue, in the cashier's language; a sentence not listed
// here is shown as the host wrote it.

export interface HostSentence {
  key: string;
  params: Record<string, string>;
}

const EXACT: Record<string, string> = {
  'Connection failed. A submitted operation may have reached the server; reconcile before creating another.': 'hostConnectionFailed',
  'Invalid server response. Reconcile a submitted operation before retrying.': 'hostInvalidResponse',
  'Could not reach the server to renew your session. Your work is kept; try again when the connection returns.': 'hostRenewNoAnswer',
  'The server returned an incomplete session renewal. Try again.': 'hostRenewIncomplete',
  'Too many attempts. Wait a minute, then try again.': 'hostTooManyAttempts',
  'Connection failed. Check the server address and network. If it keeps failing, get a new code.': 'hostPairNoAnswer',
  'Connection failed. Get a new cashier connection code from the app and check API access.': 'hostPairRefused',
  'Connection failed. Check the server address and network.': 'hostLoginNoAnswer',
  'Sign-in failed. Check your account, application ID and API access.': 'hostLoginRefused',
  'This connection code is invalid, expired or already used. Get a new code from the app.': 'errConnectionCodeInvalid',
};

const WITH_STATUS: ReadonlyArray<readonly [RegExp, string]> = [
  [/^The server is temporarily unavailable \((\d{3})\)\. Reconcile a submitted operation before retrying\.$/, 'hostServerUnavailable'],
  [/^The server could not renew your session right now \((\d{3})\)\. Try again shortly\.$/, 'hostRenewRefused'],
];

// Stored jobs may keep the host's text with its class word in front.
const CLASS_PREFIX = /^(?:TRANSIENT|SESSION_EXPIRED|INVALID_CONNECTION_CODE):\s*/;

/** The catalogue entry for a sentence the host writes, or null for any other text. */
export function hostSentence(text: unknown): HostSentence | null {
  if (typeof text !== 'string') return null;
  const sentence = text.trim().replace(CLASS_PREFIX, '');
  const key = EXACT[sentence];
  if (key) return { key, params: {} };
  for (const [pattern, patternKey] of WITH_STATUS) {
    const match = pattern.exec(sentence);
    if (match) return { key: patternKey, params: { status: match[1] } };
  }
  return null;
}
