// The payment dialog's work over the store: the tenders against the confirmed total, the cash
// handed over, the one-second clock that makes a quote's expiry visible, and the one submission.
import { computed, reactive, watch } from 'vue';
import { runBusy } from '../shell/busy';
import { appState, hasCapability } from '../shell/state';
import { currentTotals } from './cart';
import { newUuid } from './cartModel';
import type { Quote, Tender } from './tenders';

/** Records and sends the checkout; raises on failure. The outbox provides it. */
export type SubmitPayment = (tenders: Tender[], options: { cashReceived?: unknown }) => Promise<void>;
import {
  addedTender,
  canComplete,
  checkPayment,
  isNothingDue,
  isOfflineQuote,
  isQuoteExpired,
  newTender,
  quickAmounts,
  submittedTenders,
  tenderKindOptions,
  withKind,
} from './paymentRules';

function quote(): Quote | null {
  return appState.quote as unknown as Quote | null;
}

export function paymentCurrency(): string {
  const tenant = appState.tenant?.currency;
  if (typeof tenant === 'string' && tenant) return tenant;
  const quoted = quote()?.currency;
  return typeof quoted === 'string' && quoted ? quoted : 'SAR';
}

export function createPayment(onDone: () => void, submit: SubmitPayment, now: () => number = Date.now) {
  const currency = paymentCurrency();
  const first = newTender(currentTotals.value.total, currency, newUuid());
  const state = reactive({
    clock: now(),
    tenders: [first] as Tender[],
    cashReceived: first.amount as number | string,
    cashEdited: false,
  });
  let submitting = false;

  const offline = computed(() => isOfflineQuote(quote()));
  const expired = computed(() => isQuoteExpired(quote(), state.clock));
  const nothingDue = computed(() => isNothingDue(quote(), currentTotals.value.total));
  const check = computed(() => checkPayment(currentTotals.value.total, state.tenders, state.cashReceived, currency));
  const canPay = computed(() => nothingDue.value || check.value.valid);
  const quick = computed(() => quickAmounts(check.value, currency));
  const hasCash = computed(() => state.tenders.some((t) => t.kind === 'CASH'));
  const kindOptions = computed(() => tenderKindOptions(offline.value, hasCapability('giftCards')));
  const completeEnabled = computed(() =>
    canComplete({ busy: appState.busy, canPay: canPay.value, hasQuote: !!quote(), expired: expired.value }),
  );

  // Until the cashier types an amount received, cash received follows the cash due.
  watch(
    () => check.value.cash,
    (cash) => {
      if (!state.cashEdited && Number.isFinite(cash)) state.cashReceived = cash;
    },
  );

  function tick(): void {
    state.clock = now();
  }

  /** Starts the one-second clock; answers its stop. */
  function startClock(): () => void {
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }

  function addPayment(): void {
    if (appState.busy || !(check.value.remaining > 0)) return;
    state.tenders.push(addedTender(check.value.remaining, currency, newUuid()));
  }

  function removePayment(index: number): void {
    if (appState.busy || state.tenders.length <= 1) return;
    state.tenders.splice(index, 1);
  }

  function setKind(index: number, kind: string): void {
    const tender = state.tenders[index];
    if (!tender) return;
    state.tenders.splice(index, 1, withKind(tender, kind, index));
  }

  function setCashReceived(value: number | string): void {
    state.cashReceived = value;
    state.cashEdited = true;
  }

  function chooseQuickCash(amount: number): void {
    if (appState.busy) return;
    setCashReceived(amount);
  }

  /** Completes the sale once: a second press while the first is in flight does nothing. */
  async function submitTenders(): Promise<void> {
    tick();
    if (submitting || !completeEnabled.value) return;
    submitting = true;
    try {
      const tenders = submittedTenders(state.tenders, nothingDue.value);
      const withCash = tenders.some((t) => t.kind === 'CASH');
      let ok = false;
      await runBusy(async () => {
        await submit(tenders, withCash ? { cashReceived: Number(state.cashReceived) } : {});
        ok = true;
      });
      if (ok) onDone();
    } finally {
      submitting = false;
    }
  }

  return {
    state,
    currency,
    offline,
    expired,
    nothingDue,
    check,
    canPay,
    quick,
    hasCash,
    kindOptions,
    completeEnabled,
    startClock,
    tick,
    addPayment,
    removePayment,
    setKind,
    setCashReceived,
    chooseQuickCash,
    submitTenders,
  };
}

export type PaymentModel = ReturnType<typeof createPayment>;
