// The permission refusal every endpoint gives: 403 naming the scope that was missing.
import { failure, requireMember } from './http.mjs';

/** {member} when the request's member holds the scope, else {refusal} (401 or 403) to return. */
export function requireScope(ctx, scope) {
  const { member, refusal } = requireMember(ctx);
  if (refusal) return { refusal };
  if (!member.scopes.includes(scope)) {
    return { refusal: failure(403, 'FORBIDDEN', `Permission denied: ${scope}`, { details: { permission: scope } }) };
  }
  return { member };
}
