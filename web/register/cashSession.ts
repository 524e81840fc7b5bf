// One visit of the register workspace: the shift form, the open / movement / close operations, the
// close review with its arming delay, the session report and the business-day close. Every write
// is a queued action with its own key; every load that can be superseded takes a request number.
import { computed, reactive } from 'vue';
import { callApi } from '../services/api';
import { makeError } from '../services/errors';
import { translate, translateError } from '../shell/i18n';
import { appState, hasPermission, isOpenStatus } from '../shell/state';
import { otherCashierPending, pendingWrites } from '../outbox/pending';
import { queueAction } from '../outbox/actions';
import { countPendingWrites } from '../outbox/outbox';
import { fetchCurrentSession, listManualEntrySales, saveOfflineContext } from '../outbox/offline';
import {
  REVIEW_DELAY_MS,
  RequestCounter,
  activeShiftTemplates,
  buildCloseBody,
  buildOpenBody,
  cashVariance,
  closeAllowed,
  closingOptions,
  confirmPressCounts,
  dayCloseAllowed,
  expectedCash,
  handoverNeeded,
  hasUnfinishedCart,
  movementRefusal,
  needsReconciliationCount,
  openingCountRefusal,
  parseCount,
  preselectedRecipient,
  readinessPath,
  recipientsPath,
  reportPath,
  type ClosingOption,
  type CountInput,
  type DeliveryParty,
  type MovementType,
  type ShiftTemplate,
} from './cashSessionRules';

export interface ShiftForm {
  openingBalance: CountInput;
  actualClosing: CountInput;
  shiftId: string;
  type: MovementType;
  amount: CountInput;
  movementReason: string;
  dayReason: string;
  notes: string;
  deliveryParty: DeliveryParty;
  recipient: string;
}

export interface ClosedSummary {
  counted: number;
  expected: number;
  variance: number;
}

export type SubForm = 'none' | 'movement' | 'close';

interface SessionLike {
  id?: string;
  status?: string;
  openingBalance?: unknown;
  totals?: { expected?: unknown } | null;
}

function currentSession(): SessionLike | null {
  return appState.session as SessionLike | null;
}

/**
 * Reloads the cash session after a write the server booked. A failure of the reload or of the
 * host's offline snapshot does not undo the booking: it comes back as a warning text, never thrown.
 */
export async function reloadSessionAfterWrite(): Promise<string> {
  try {
    await fetchCurrentSession();
  } catch (error) {
    console.warn('The booked shift change could not be reloaded', error);
    return translateError('warnSessionNotReloaded');
  }
  try {
    await saveOfflineContext();
  } catch (error) {
    console.warn('The offline copy of the register could not be saved', error);
    return translateError('warnOfflineCopyNotSaved');
  }
  return '';
}

/** The notice of a booked write, with the warning of its follow-up when there is one. */
function bookedNotice(key: string, warning: string): void {
  if (!warning) {
    appState.notice = key;
    return;
  }
  const done = translate(key);
  appState.notice = `${done}${/[.!?؟]$/.test(done) ? '' : '.'} ${warning}`;
}

/** Runs at most one call at a time; a second press while the first runs does nothing. */
function single<A extends unknown[], R>(run: (...args: A) => Promise<R>): (...args: A) => Promise<R | undefined> {
  let running = false;
  return async (...args: A) => {
    if (running) return undefined;
    running = true;
    try {
      return await run(...args);
    } finally {
      running = false;
    }
  };
}

export function createShiftVisit(options: { startOnly?: boolean } = {}) {
  const form = reactive<ShiftForm>({
    openingBalance: '',
    actualClosing: '',
    shiftId: '',
    type: 'CASH_IN',
    amount: 0,
    movementReason: '',
    dayReason: '',
    notes: '',
    deliveryParty: 'TREASURY',
    recipient: '',
  });

  const state = reactive({
    templates: [] as ShiftTemplate[],
    recipients: [] as ClosingOption[],
    recipientsLoaded: false,
    subForm: 'none' as SubForm,
    review: false,
    armed: false,
    reviewStartedAt: 0,
    closedSummary: null as ClosedSummary | null,
    closing: false,
    report: null as unknown,
    readiness: null as { hardBlockers?: unknown } | null,
    readinessLoaded: false,
    dayConfirm: false,
    dayConfirmAt: 0,
  });

  const recipientRequests = new RequestCounter();
  const reportRequests = new RequestCounter();
  const readinessRequests = new RequestCounter();
  let armTimer: ReturnType<typeof setTimeout> | null = null;

  const session = computed(() => currentSession());
  const expected = computed(() => expectedCash(session.value));
  const variance = computed(() => cashVariance(form.actualClosing, expected.value));
  const needsHandover = computed(() => handoverNeeded(form.actualClosing));
  const unfinishedCart = computed(() => hasUnfinishedCart(appState.cart, appState.lastResult));
  const manualEntrySales = computed(() => listManualEntrySales(appState.outbox, session.value?.id ?? null));
  const needsReconciliation = computed(() =>
    needsReconciliationCount(
      [...appState.outbox, ...appState.actions] as Array<{ status?: unknown; moneyMayBeCollected?: unknown }>,
      otherCashierPending.value,
      (work) => isOpenStatus(work.status),
    ),
  );
  const canClose = computed(() =>
    closeAllowed({
      counted: form.actualClosing,
      expected: expected.value,
      pendingWrites: pendingWrites.value,
      unfinishedCart: unfinishedCart.value,
      recipient: form.recipient,
      notes: form.notes,
    }),
  );
  const canCloseDay = computed(() => dayCloseAllowed(state.readinessLoaded, state.readiness, form.dayReason));
  const showBusinessDay = computed(
    () =>
      !options.startOnly &&
      !!appState.configuration?.capabilities?.businessDayClose &&
      hasPermission('restaurantOps:businessDay:close', 'restaurantOps:settings:manage'),
  );

  async function loadTemplates(): Promise<void> {
    state.templates = activeShiftTemplates(await callApi('/cash-register/shifts'));
  }

  /** Reloads the session; a failed load fails, a failed offline copy is only a warning. */
  async function refresh(): Promise<void> {
    await fetchCurrentSession();
    try {
      await saveOfflineContext();
    } catch (error) {
      console.warn('The offline copy of the register could not be saved', error);
      appState.notice = translateError('warnOfflineCopyNotSaved');
    }
  }

  /** On mount: the current session, then the active shift templates, online and with the right only. */
  async function start(): Promise<void> {
    if (!hasPermission('cashRegister:manage') || !appState.online) return;
    await refresh();
    await loadTemplates();
  }

  const openShift = single(async () => {
    const refusal = openingCountRefusal(form.openingBalance);
    if (refusal) throw makeError(refusal);
    await queueAction(
      '/cash-register/open',
      buildOpenBody({
        locationId: appState.locationId,
        deviceId: appState.deviceId,
        openingBalance: parseCount(form.openingBalance) as number,
        shiftId: form.shiftId,
      }),
    );
    const warning = await reloadSessionAfterWrite();
    state.closedSummary = null;
    appState.view = 'sell';
    bookedNotice('shiftStarted', warning);
  });

  function openMovement(): void {
    form.type = 'CASH_IN';
    form.amount = 0;
    form.movementReason = '';
    state.subForm = 'movement';
  }

  function closeSubForm(): void {
    leaveReview();
    state.subForm = 'none';
  }

  const saveMovement = single(async () => {
    const sessionId = session.value?.id;
    if (!sessionId) throw makeError('errStartShift');
    const refusal = movementRefusal(form.type, form.amount, form.movementReason);
    if (refusal) throw makeError(refusal);
    await queueAction('/cash-register/movements', {
      sessionId,
      type: form.type,
      amount: parseCount(form.amount),
      reason: form.movementReason.trim(),
    });
    state.subForm = 'none';
    form.movementReason = '';
    const warning = await reloadSessionAfterWrite();
    if (warning) appState.notice = warning;
  });

  async function loadRecipients(): Promise<void> {
    const ticket = recipientRequests.next();
    state.recipientsLoaded = false;
    const answer = await callApi(recipientsPath(appState.locationId, form.deliveryParty));
    if (!recipientRequests.isLatest(ticket)) return;
    state.recipients = closingOptions(answer);
    state.recipientsLoaded = true;
    form.recipient = preselectedRecipient(state.recipients);
  }

  /** Opens the close form empty and loads who may receive the cash; the handover choice is kept. */
  async function beginClose(): Promise<void> {
    form.actualClosing = '';
    form.notes = '';
    leaveReview();
    state.subForm = 'close';
    await loadRecipients();
  }

  async function changeDeliveryParty(party: DeliveryParty): Promise<void> {
    form.deliveryParty = party;
    leaveReview();
    await loadRecipients();
  }

  /** Enters review when the close is allowed; the confirm button arms after the review delay. */
  function enterReview(now = Date.now()): boolean {
    if (!canClose.value) return false;
    clearArmTimer();
    state.review = true;
    state.armed = false;
    state.reviewStartedAt = now;
    armTimer = setTimeout(() => {
      armTimer = null;
      if (state.review) state.armed = true;
    }, REVIEW_DELAY_MS);
    return true;
  }

  function clearArmTimer(): void {
    if (armTimer !== null) clearTimeout(armTimer);
    armTimer = null;
  }

  function leaveReview(): void {
    clearArmTimer();
    state.review = false;
    state.armed = false;
  }

  /** Confirms the close. Gives false when the press did not count (not armed yet, or already sending). */
  const sendClose = single(async (): Promise<boolean> => {
    const pending = await countPendingWrites();
    if (pending > 0) throw makeError('shiftPendingHelp');
    if (unfinishedCart.value) throw makeError('shiftCartBlocked');
    if (!canClose.value || !state.review) throw makeError('reviewShiftClose');
    const sessionId = session.value?.id;
    if (!sessionId) throw makeError('errStartShift');
    const counted = parseCount(form.actualClosing) as number;
    const summary: ClosedSummary = { counted, expected: expected.value, variance: variance.value };
    state.closing = true;
    try {
      const answer = await queueAction<{ discrepancy?: unknown } | null>(
        '/cash-register/close',
        buildCloseBody({
          sessionId,
          counted,
          notes: form.notes.trim(),
          deliveryParty: form.deliveryParty,
          recipient: form.recipient,
        }),
      );
      leaveReview();
      state.subForm = 'none';
      const warning = await reloadSessionAfterWrite();
      const discrepancy = answer && typeof answer === 'object' ? answer.discrepancy : undefined;
      if (typeof discrepancy === 'number' && Number.isFinite(discrepancy)) summary.variance = discrepancy;
      state.closedSummary = summary;
      bookedNotice('shiftClosed', warning);
      return true;
    } finally {
      state.closing = false;
    }
  });

  async function confirmClose(now = Date.now()): Promise<boolean> {
    if (!confirmPressCounts(state, now)) return false;
    return (await sendClose()) ?? false;
  }

  async function loadReport(): Promise<void> {
    const sessionId = session.value?.id;
    if (!sessionId) return;
    const ticket = reportRequests.next();
    const answer = await callApi(reportPath(sessionId));
    if (reportRequests.isLatest(ticket)) state.report = answer;
  }

  async function refreshReadiness(): Promise<void> {
    state.dayConfirm = false;
    const ticket = readinessRequests.next();
    const answer = await callApi<{ hardBlockers?: unknown } | null>(readinessPath(appState.locationId));
    if (!readinessRequests.isLatest(ticket)) return;
    state.readiness = answer && typeof answer === 'object' ? answer : {};
    state.readinessLoaded = true;
  }

  function leaveDayConfirm(): void {
    state.dayConfirm = false;
  }

  const sendDayClose = single(async () => {
    await queueAction('/fnb/business-days/close', { locationId: appState.locationId, reason: form.dayReason.trim() });
    state.dayConfirm = false;
    form.dayReason = '';
    await refreshReadiness();
  });

  /**
   * The first press asks for confirmation; the second, no sooner than the review delay after the
   * first, closes the day, so a double tap never confirms on its own.
   */
  async function pressCloseDay(now = Date.now()): Promise<void> {
    if (!canCloseDay.value) return;
    if (!state.dayConfirm) {
      state.dayConfirm = true;
      state.dayConfirmAt = now;
      return;
    }
    if (now - state.dayConfirmAt < REVIEW_DELAY_MS) return;
    await sendDayClose();
  }

  function dispose(): void {
    clearArmTimer();
  }

  return {
    form,
    state,
    session,
    expected,
    variance,
    needsHandover,
    unfinishedCart,
    manualEntrySales,
    needsReconciliation,
    canClose,
    canCloseDay,
    showBusinessDay,
    start,
    refresh,
    loadTemplates,
    openShift,
    openMovement,
    closeSubForm,
    saveMovement,
    loadRecipients,
    beginClose,
    changeDeliveryParty,
    enterReview,
    leaveReview,
    confirmClose,
    loadReport,
    refreshReadiness,
    leaveDayConfirm,
    pressCloseDay,
    dispose,
  };
}

export type ShiftVisit = ReturnType<typeof createShiftVisit>;
