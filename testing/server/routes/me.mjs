// The signed-in identity.
import { envelope, requireMember } from '../http.mjs';

export function register(router) {
  router.get('/me', (ctx) => {
    const { member, refusal } = requireMember(ctx);
    if (refusal) return refusal;
    return envelope(ctx, ctx.business.principal(member));
  });
}
