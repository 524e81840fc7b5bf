// Token endpoints: pairing with a cashier connection code, staff sign-in with an application ID,
// token renewal with rotation, and revocation.
import { answer } from '../http.mjs';
import { TEST_ACCOUNT } from '../business.mjs';

function oauthError(status, error, description) {
  return answer(status, { error, error_description: description });
}

function token(ctx) {
  const body = ctx.json;
  if (!body || typeof body !== 'object' || Array.isArray(body)) {
    return oauthError(400, 'invalid_request', 'The body must be a JSON object.');
  }
  const { business } = ctx;
  switch (body.grant_type) {
    case 'pos_connection_code': {
      const memberId = typeof body.code === 'string' ? business.redeemConnectionCode(body.code) : null;
      if (!memberId) {
        return oauthError(400, 'invalid_connection_code', 'The connection code is invalid, expired or already used.');
      }
      return answer(200, business.issueTokens(memberId));
    }
    case 'password': {
      if (body.client_id !== TEST_ACCOUNT.clientId) {
        return oauthError(401, 'invalid_client', 'Unknown application ID.');
      }
      const member = business.members.find((m) => m.user.email === body.email);
      if (!member || body.email !== TEST_ACCOUNT.email || body.password !== TEST_ACCOUNT.password) {
        return oauthError(400, 'invalid_grant', 'Wrong e-mail address or password.');
      }
      return answer(200, business.issueTokens(member.id));
    }
    case 'refresh_token': {
      const tokens = typeof body.refresh_token === 'string' ? business.refresh(body.refresh_token) : null;
      if (!tokens) return oauthError(400, 'invalid_grant', 'The refresh token is invalid or was already used.');
      return answer(200, tokens);
    }
    default:
      return oauthError(400, 'unsupported_grant_type', 'Unknown grant_type.');
  }
}

function revoke(ctx) {
  const body = ctx.json;
  if (body && typeof body.refresh_token === 'string') ctx.business.revoke(body.refresh_token);
  // Revocation answers the same whether or not the token was known.
  return answer(200, {});
}

export function register(router) {
  router.post('/auth/token', token);
  router.post('/auth/revoke', revoke);
}
