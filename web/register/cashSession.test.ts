import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { appState, resetAppState, type Principal } from '../shell/state';
import { setOnlineVerified } from '../services/api';
import { uninstallFakeBridge } from '../services/testing/fakeBridge';
import { runBusy } from '../shell/busy';
import type { QueuedAction } from '../outbox/jobs';
import { createShiftVisit, type ShiftVisit } from './cashSession';
import { ServerBridge } from './testing/serverBridge';

const server = new ServerBridge();
let visit: ShiftVisit;

beforeAll(() => server.start());
afterAll(() => server.stop());

async function signIn(as: 'cashier' | 'owner' = 'cashier', capabilities: Record<string, unknown> = {}) {
  await server.signIn(as);
  appState.principal = (await server.principal()) as Principal;
  appState.tenant = { id: 'ten_quillmarch', currency: 'SAR', timezone: 'Asia/Riyadh' };
  appState.locationId = 'loc_olaya';
  appState.deviceId = 'reg_olaya_1';
  appState.devices = [{ id: 'reg_olaya_1', name: 'Olaya Counter 1' }];
  appState.configuration = { profile: 'RETAIL', capabilities };
  appState.online = true;
  setOnlineVerified(true);
}

beforeEach(async () => {
  await signIn();
  visit = createShiftVisit();
});

afterEach(() => {
  visit.dispose();
  vi.useRealTimers();
  uninstallFakeBridge();
  resetAppState();
});

const actions = () => appState.actions as QueuedAction[];
const requestsTo = (path: string) => server.bridge.apiCalls().filter((r) => r.path === path);

async function openWith(balance: number | string = 100, shiftId = '') {
  visit.form.openingBalance = balance;
  visit.form.shiftId = shiftId;
  await visit.openShift();
}

/** Enters review and lets the arming delay pass on a fake clock. */
function review(now = 10_000) {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  expect(visit.enterReview(now)).toBe(true);
  vi.runAllTimers();
  vi.useRealTimers();
  return now + 600;
}

describe('opening a shift', () => {
  it('loads active templates, opens against the chosen one with its own key and sends the cashier to sell', async () => {
    await visit.start();
    expect(visit.state.templates.map((t) => t.id)).toEqual(['shf_morning', 'shf_evening']);
    appState.view = 'register';
    await openWith(150.25, 'shf_evening');
    expect(appState.session).toMatchObject({ status: 'OPEN', openingBalance: 150.25, posShiftId: 'shf_evening' });
    expect(appState.view).toBe('sell');
    expect(appState.notice).toBe('shiftStarted');
    const [sent] = requestsTo('/cash-register/open');
    expect(sent.body).toEqual({ locationId: 'loc_olaya', posDeviceId: 'reg_olaya_1', openingBalance: 150.25, posShiftId: 'shf_evening' });
    expect(sent.key).toBe(actions()[0].id);
    expect(actions()[0].status).toBe('COMPLETED');
  });

  it.each([
    ['', 'Enter the opening cash count, including zero for an empty drawer.'],
    ['abc', 'Enter the opening cash count, including zero for an empty drawer.'],
    [-20, 'Enter the opening cash count, including zero for an empty drawer.'],
    [20.005, 'Enter the amount with at most two decimals.'],
  ])('refuses an opening count of %j before anything is queued', async (typed, message) => {
    await runBusy(() => openWith(typed));
    expect(appState.error).toBe(message);
    expect(actions()).toEqual([]);
    expect(requestsTo('/cash-register/open')).toEqual([]);
  });

  it('reports a booked open as booked when the offline copy cannot be saved, with that failure as a warning', async () => {
    server.bridge.on('cache_offline_context', () => {
      throw 'Could not write the session vault';
    });
    await runBusy(() => openWith(0));
    expect(appState.error).toBe('');
    expect(appState.session).toMatchObject({ status: 'OPEN' });
    expect(appState.view).toBe('sell');
    expect(appState.notice).toBe(
      'Your cash shift is open. You can start selling. This register could not save its offline copy of the shift. Press Refresh while connected before selling offline.',
    );
  });

  it('fails a refresh whose session cannot be loaded, and only warns when the offline copy fails', async () => {
    server.fault({ path: '/cash-register/current', mode: 'respond', status: 503, body: { error: { message: 'Down for a moment' } }, times: 1 });
    await runBusy(() => visit.refresh());
    expect(appState.error).toBe('Down for a moment');
    server.bridge.on('cache_offline_context', () => {
      throw 'Could not write the session vault';
    });
    await runBusy(() => visit.refresh());
    expect([appState.error, appState.notice]).toEqual([
      '',
      'This register could not save its offline copy of the shift. Press Refresh while connected before selling offline.',
    ]);
  });

  it('sends one open for a double tap', async () => {
    visit.form.openingBalance = 10;
    await Promise.all([visit.openShift(), visit.openShift()]);
    expect(requestsTo('/cash-register/open')).toHaveLength(1);
    expect(actions()).toHaveLength(1);
  });
});

describe('movements and the report', () => {
  it('records a movement, raises the expected cash and reports it', async () => {
    await openWith(100);
    visit.openMovement();
    expect([visit.state.subForm, visit.form.type, visit.form.amount]).toEqual(['movement', 'CASH_IN', 0]);
    visit.form.amount = 20;
    visit.form.movementReason = '  Change float  ';
    await visit.saveMovement();
    expect(visit.state.subForm).toBe('none');
    expect(visit.form.movementReason).toBe('');
    expect(requestsTo('/cash-register/movements')[0].body).toMatchObject({ type: 'CASH_IN', amount: 20, reason: 'Change float' });
    expect(visit.expected.value).toBe(120);
    await visit.loadReport();
    expect(visit.state.report).toMatchObject({ totals: { cashIn: 20, expectedCash: 120 } });
  });

  it('records one movement for a double tap on save', async () => {
    await openWith(100);
    visit.openMovement();
    visit.form.amount = 5;
    visit.form.movementReason = 'Coins';
    await Promise.all([visit.saveMovement(), visit.saveMovement()]);
    expect(requestsTo('/cash-register/movements')).toHaveLength(1);
    expect(visit.expected.value).toBe(105);
  });

  it('refuses a movement without a reason before it is queued', async () => {
    await openWith(100);
    visit.openMovement();
    visit.form.amount = 5;
    await runBusy(() => visit.saveMovement());
    expect(appState.error).toBe('Enter the reason for the cash movement (up to 500 characters).');
    expect(requestsTo('/cash-register/movements')).toEqual([]);
  });
});

describe('closing a shift', () => {
  it('reviews, waits for the arming delay, closes with the server discrepancy and the treasury handover', async () => {
    await openWith(100);
    await visit.beginClose();
    expect(visit.state.recipients).toEqual([{ id: 'safe_olaya', name: 'Olaya treasury' }]);
    expect(visit.form.recipient).toBe('safe_olaya');
    visit.form.actualClosing = 97.5;
    expect(visit.variance.value).toBe(-2.5);
    expect(visit.canClose.value).toBe(false); // the difference is not explained yet
    visit.form.notes = 'Gave change from the drawer';
    const armedAt = review();
    expect(await visit.confirmClose(armedAt - 1)).toBe(false);
    expect(requestsTo('/cash-register/close')).toEqual([]);
    expect(await visit.confirmClose(armedAt)).toBe(true);
    expect(requestsTo('/cash-register/close')[0].body).toEqual({
      sessionId: expect.any(String),
      actualClosing: 97.5,
      notes: 'Gave change from the drawer',
      deliveryParty: 'TREASURY',
      closeToSafeId: 'safe_olaya',
    });
    expect(visit.state.closedSummary).toEqual({ counted: 97.5, expected: 100, variance: -2.5 });
    expect([visit.state.subForm, visit.state.review, appState.session, appState.notice]).toEqual(['none', false, null, 'shiftClosed']);
  });

  it('closes an empty drawer without a handover, and a double tap on confirm sends one close', async () => {
    await openWith(0);
    await visit.beginClose();
    visit.form.actualClosing = 0;
    const armedAt = review();
    const results = await Promise.all([visit.confirmClose(armedAt), visit.confirmClose(armedAt)]);
    expect(results.filter(Boolean)).toHaveLength(1);
    expect(requestsTo('/cash-register/close')).toHaveLength(1);
    expect(requestsTo('/cash-register/close')[0].body).toEqual({ sessionId: expect.any(String), actualClosing: 0, notes: '' });
    expect(visit.state.closedSummary).toMatchObject({ variance: 0 });
  });

  it('keeps the form in review with what was typed when a staff member who left is refused', async () => {
    await openWith(100);
    await visit.beginClose();
    await visit.changeDeliveryParty('STAFF');
    expect(visit.state.recipients).toEqual([{ id: 'mem_owner', name: 'Noura Alharbi' }]);
    visit.form.actualClosing = 100;
    const armedAt = review();
    server.server.business.memberLeaves('mem_owner');
    await runBusy(() => visit.confirmClose(armedAt));
    expect(appState.error).toBe('That staff member cannot receive cash at this branch.');
    expect(actions().at(-1)).toMatchObject({ path: '/cash-register/close', status: 'REJECTED' });
    expect([visit.state.review, visit.state.closedSummary, visit.form.actualClosing, visit.form.recipient]).toEqual([true, null, 100, 'mem_owner']);
    expect(appState.session).toMatchObject({ status: 'OPEN' });
  });

  it('leaves an uncertain close open for reconciliation and refuses another on the same path', async () => {
    await openWith(0);
    await visit.beginClose();
    visit.form.actualClosing = 0;
    const armedAt = review();
    server.fault({ path: '/cash-register/close', mode: 'close-after', times: 1 });
    await runBusy(() => visit.confirmClose(armedAt));
    expect(actions().at(-1)).toMatchObject({ path: '/cash-register/close', status: 'UNCERTAIN' });
    expect(visit.state.closedSummary).toBeNull();
    expect(visit.state.closing).toBe(false);
    // The open close is itself a pending write: no second review until it is reconciled.
    visit.leaveReview();
    expect([visit.canClose.value, visit.enterReview()]).toEqual([false, false]);
    visit.state.review = true;
    visit.state.armed = true;
    await runBusy(() => visit.confirmClose(Date.now() + 1_000));
    expect(appState.error).toBe('Resolve pending sales and register operations before closing this shift.');
    expect(requestsTo('/cash-register/close')).toHaveLength(1);
  });

  it('ignores a confirm without review, and reports a booked close as booked when its offline copy fails', async () => {
    await openWith(0);
    await visit.beginClose();
    visit.form.actualClosing = 0;
    expect(await visit.confirmClose(Date.now() + 60_000)).toBe(false);
    expect(requestsTo('/cash-register/close')).toEqual([]);
    server.bridge.on('cache_offline_context', () => {
      throw 'Could not write the session vault';
    });
    const armedAt = review();
    await runBusy(() => visit.confirmClose(armedAt));
    expect(appState.error).toBe('');
    expect(visit.state.closedSummary).toEqual({ counted: 0, expected: 0, variance: 0 });
    expect(appState.notice).toBe(
      'Cash shift closed. This register could not save its offline copy of the shift. Press Refresh while connected before selling offline.',
    );
  });

  it('is stopped at confirmation by an unfinished cart that appeared after review', async () => {
    await openWith(0);
    await visit.beginClose();
    visit.form.actualClosing = 0;
    const armedAt = review();
    appState.cart = { lines: [{}] } as never;
    await runBusy(() => visit.confirmClose(armedAt));
    expect(appState.error).toBe('Items are still in the current cart. Complete, hold or clear the sale before closing the shift.');
    expect(requestsTo('/cash-register/close')).toEqual([]);
  });

  it('applies only the answer of the newest recipient request', async () => {
    await openWith(100);
    server.fault({ path: '/cash-register/closing-options', mode: 'delay', ms: 300, times: 1 });
    const first = visit.beginClose(); // treasury, held back by the server
    await visit.changeDeliveryParty('STAFF');
    await first;
    expect(visit.state.recipients).toEqual([{ id: 'mem_owner', name: 'Noura Alharbi' }]);
    expect(visit.state.recipientsLoaded).toBe(true);
  });
});

describe('business-day close', () => {
  it('needs the readiness, a reason and two presses apart; a double tap does not confirm', async () => {
    await signIn('owner', { businessDayClose: true });
    visit = createShiftVisit();
    expect(visit.showBusinessDay.value).toBe(true);
    await visit.refreshReadiness();
    visit.form.dayReason = 'End of day';
    expect(visit.canCloseDay.value).toBe(false); // the open table order blocks it
    for (const order of server.server.business.restaurant.orders) order.status = 'SETTLED';
    await visit.refreshReadiness();
    expect(visit.canCloseDay.value).toBe(true);
    await visit.pressCloseDay(1_000);
    await visit.pressCloseDay(1_100);
    expect(requestsTo('/fnb/business-days/close')).toEqual([]);
    expect(visit.state.dayConfirm).toBe(true);
    await visit.pressCloseDay(1_600);
    expect(requestsTo('/fnb/business-days/close')[0].body).toEqual({ locationId: 'loc_olaya', reason: 'End of day' });
    expect([visit.state.dayConfirm, visit.form.dayReason]).toEqual([false, '']);
  });

  it('is hidden for a cashier and in the start-only gate', async () => {
    appState.configuration = { profile: 'FNB', capabilities: { businessDayClose: true } };
    expect(createShiftVisit().showBusinessDay.value).toBe(false);
    await signIn('owner', { businessDayClose: true });
    expect(createShiftVisit({ startOnly: true }).showBusinessDay.value).toBe(false);
  });
});
