// The host answers its failures with English sentences: its texts are shared by every caller and
// the page classifies some failures by them, so they stay as they are in errors and stored jobs.
// What the cashier reads comes from the catalogue, in the cashier's language; a sentence not listed
// here is shown as the host wrote it. The catalogue's English text of each key below is the host's
// sentence itself, so the two cannot drift apart unnoticed.
import en from './messages/en.json';

export interface HostSentence {
  key: string;
  params: Record<string, string>;
}

const HOST_KEYS = [
  'hostConnectionFailed',
  'hostInvalidResponse',
  'hostAnswerTooLarge',
  'hostSignInAnswerTooLarge',
  'hostBridgeBusy',
  'hostServerUnavailable',
  'hostRenewNoAnswer',
  'hostRenewIncomplete',
  'hostRenewRefused',
  'hostTooManyAttempts',
  'hostPairNoAnswer',
  'hostPairRefused',
  'hostLoginNoAnswer',
  'hostLoginRefused',
  'errConnectionCodeInvalid',
] as const;

const catalogue = en.errorMessages as Record<string, string>;
const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Each sentence as a pattern: the status the host names is the one part that varies.
const SENTENCES = HOST_KEYS.map((key) => ({
  key,
  pattern: new RegExp(`^${escape(catalogue[key]).replace(escape('{status}'), '(?<status>\\d{3})')}$`),
}));

// Stored jobs may keep the host's text with its class word in front.
const CLASS_PREFIX = /^(?:TRANSIENT|SESSION_EXPIRED|INVALID_CONNECTION_CODE):\s*/;

/** The catalogue entry for a sentence the host writes, or null for any other text. */
export function hostSentence(text: unknown): HostSentence | null {
  if (typeof text !== 'string') return null;
  const sentence = text.trim().replace(CLASS_PREFIX, '');
  for (const { key, pattern } of SENTENCES) {
    const match = pattern.exec(sentence);
    if (match) return { key, params: match.groups?.status ? { status: match.groups.status } : {} };
  }
  return null;
}
