// The registers of a branch and the printers the business set up for each register.
import { envelope, failure, requireMember } from '../http.mjs';

export function register(router) {
  router.get('/cash-register/devices', (ctx) => {
    const { member, refusal } = requireMember(ctx);
    if (refusal) return refusal;
    const locationId = ctx.query.get('locationId');
    if (!locationId || !member.locationIds.includes(locationId)) return envelope(ctx, { devices: [] });
    // Inactive registers are listed too, as the real server does; the page keeps the active ones.
    const devices = ctx.business.registers
      .filter((r) => r.locationId === locationId)
      .map(({ id, name, isActive, locationId: at }) => ({ id, name, isActive, locationId: at }));
    return envelope(ctx, { devices });
  });

  router.get('/cash-register/devices/:id/printer-configuration', (ctx) => {
    const { refusal } = requireMember(ctx);
    if (refusal) return refusal;
    const device = ctx.business.registers.find((r) => r.id === ctx.params.id);
    if (!device) return failure(404, 'REGISTER_NOT_FOUND', 'No such register.');
    const configuration = ctx.business.printerConfigurations?.[device.id];
    if (configuration === 'forbidden') {
      return failure(403, 'FORBIDDEN', 'Permission denied: cashRegister:devices:manage', { details: { permission: 'cashRegister:devices:manage' } });
    }
    return envelope(ctx, configuration ? { configuration } : {});
  });
}
