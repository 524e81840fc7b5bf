import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { installFakeBridge, uninstallFakeBridge, type FakeBridge } from '../services/testing/fakeBridge';
import { appState, resetAppState } from '../shell/state';
import { queueCount } from '../outbox/pending';
import { SCOPE, signInCashier } from '../outbox/testing/fixture';
import { blankPrinter, type PrinterRecord } from './printers';
import { copiedStylesReady, openCashDrawer, printJobWritesSettled, printReceiptImage, printTestPage, sendPrintJob, testPrinter, type PrintJob } from './printJobs';
import { FINISHED_PRINT_JOBS_KEPT, PRINTED_MARK_LENGTH } from './printJobRules';
import { encodeRasterReceipt, testPrintBytes, toBase64 } from './raster';

const rendered: Array<{ element: HTMLElement; options: Record<string, unknown> }> = [];
let canvasWidth: ((target: number) => number) | null = null;

// The rendering library needs a real layout engine; here it answers a canvas of the asked scale
// whose pixels are black on the first row and white below. The real one runs in the end-to-end test.
vi.mock('html2canvas-pro', () => ({
  default: async (element: HTMLElement, options: Record<string, unknown>) => {
    rendered.push({ element, options });
    const width = Math.round(100 * (options.scale as number));
    return fakeCanvas(canvasWidth ? canvasWidth(width) : width, 3);
  },
}));

function fakeCanvas(width: number, height: number) {
  const data = new Uint8ClampedArray(width * height * 4).fill(255);
  for (let x = 0; x < width; x += 1) data.set([0, 0, 0, 255], x * 4);
  return {
    width,
    height,
    getContext: () => ({ getImageData: () => ({ width, height, data }) }),
  } as unknown as HTMLCanvasElement;
}

let bridge: FakeBridge;

function printer(extra: Partial<PrinterRecord> = {}): PrinterRecord {
  return { ...blankPrinter(), name: 'Front', host: '10.0.0.5', id: 'p1', ...extra } as PrinterRecord;
}

/** Every stored version of the job list, in the order written. */
function storedVersions(): PrintJob[][] {
  return bridge
    .callsOf('store_save')
    .filter((call) => call.key === 'print-jobs')
    .map((call) => JSON.parse(String(call.value)) as PrintJob[]);
}

const sent = () => bridge.calls.filter((call) => /print|plugin/.test(call.name) && call.name !== 'system_printers');

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on('printer_send', () => ({ status: 'SENT' }));
  bridge.on('system_print', () => ({ status: 'SENT' }));
  bridge.on('plugin:printer|send', () => {
    throw 'Use installed system printers or local-network printing on desktop';
  });
  signInCashier({ scopes: ['sales:create', 'cashRegister:manage'] });
  rendered.length = 0;
  canvasWidth = null;
});

afterEach(async () => {
  await printJobWritesSettled();
  uninstallFakeBridge();
  resetAppState();
});

describe('sendPrintJob routes by connection type', () => {
  const bytes = Uint8Array.of(1, 2, 3);
  it.each([
    { case: 'a network printer', record: { host: '10.0.0.5', port: 9101 }, command: 'printer_send', args: { host: '10.0.0.5', port: 9101, payload: 'AQID' } },
    { case: 'a network printer without a port', record: { port: '' as unknown as number }, command: 'printer_send', args: { host: '10.0.0.5', port: 9100, payload: 'AQID' } },
    { case: 'a record of unknown type', record: { connectionType: 'SERIAL', port: 0 }, command: 'printer_send', args: { host: '10.0.0.5', port: 9100, payload: 'AQID' } },
    { case: 'an installed printer', record: { connectionType: 'SYSTEM', systemName: 'Receipt' }, command: 'system_print', args: { printer: 'Receipt', payload: 'AQID' } },
    { case: 'a USB printer', record: { connectionType: 'USB', host: 'usb-1' }, command: 'plugin:printer|send', args: { transport: 'USB', address: 'usb-1', payload: 'AQID' } },
    { case: 'a Bluetooth printer', record: { connectionType: 'BLUETOOTH', host: 'AA:BB' }, command: 'plugin:printer|send', args: { transport: 'BLUETOOTH', address: 'AA:BB', payload: 'AQID' } },
  ])('$case goes through $command', async ({ record, command, args }) => {
    await sendPrintJob(printer(record), bytes, { documentId: 'd1' }).catch(() => undefined);
    expect(sent()).toEqual([{ name: command, args }]);
  });
});

describe('sendPrintJob records every attempt', () => {
  it('saves the job before sending and again with the outcome', async () => {
    bridge.on('printer_send', () => {
      expect(storedVersions().at(-1)!.map((job) => job.status)).toEqual(['SUBMITTING']);
      return { status: 'SENT' };
    });
    const job = await sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-1', reason: '  ' });
    expect(Object.keys(job)).toEqual(['id', 'documentId', 'documentKind', 'printerId', 'attempt', 'reason', 'status', 'requestedAt']);
    expect(job).toMatchObject({ documentId: 'sale-1', documentKind: 'RECEIPT', printerId: 'p1', attempt: 'FIRST_PRINT', reason: null, status: 'SENT' });
    expect(new Date(job.requestedAt).toISOString()).toBe(job.requestedAt);
    expect(storedVersions().map((list) => list.map((j) => j.status))).toEqual([['SUBMITTING'], ['SENT']]);
    expect(storedVersions()[0][0].id).toBe(job.id);
    expect(bridge.callsOf('store_save').every((call) => call.scope === SCOPE)).toBe(true);
  });

  it('keeps the host text on an uncertain job and raises it unchanged', async () => {
    const text = 'Printing interrupted. The printer may have received part or all of this job. Check the paper before reprinting.';
    bridge.failNext('printer_send', text);
    await expect(sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-1' })).rejects.toBe(text);
    expect(storedVersions().map((list) => list.map((j) => [j.status, j.error]))).toEqual([
      [['SUBMITTING', undefined]],
      [['UNCERTAIN', text]],
    ]);
  });

  it.each([
    { case: 'after a sent job', first: 'SENT' },
    { case: 'after an uncertain job', first: 'UNCERTAIN' },
  ])('asks for a reason to print a document again on the same printer $case', async ({ first }) => {
    if (first === 'UNCERTAIN') bridge.failNext('printer_send', 'Printer is unreachable; nothing was sent.');
    await sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-1' }).catch(() => undefined);
    const before = bridge.calls.length;
    for (const reason of [undefined, '', '   ']) {
      await expect(sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-1', reason })).rejects.toMatchObject({ key: 'errReprintReason' });
    }
    expect(bridge.calls.length).toBe(before);
    const again = await sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-1', reason: '  paper jam ' });
    expect(again).toMatchObject({ attempt: 'REPRINT', reason: 'paper jam', status: 'SENT' });
    // Another printer has never printed it: a first print there.
    const elsewhere = await sendPrintJob(printer({ id: 'p2' }), Uint8Array.of(1), { documentId: 'sale-1' });
    expect(elsewhere.attempt).toBe('FIRST_PRINT');
  });

  it.each([
    ['a number', 5, 5],
    ['a number, then the same id as text', 5, '5'],
    ['text, then the same id as a number', '7', 7],
  ])('asks for a reason to print again when the printer id is %s', async (_label, firstId, againId) => {
    await sendPrintJob(printer({ id: firstId as string }), Uint8Array.of(1), { documentId: 'sale-1' });
    await expect(sendPrintJob(printer({ id: againId as string }), Uint8Array.of(1), { documentId: 'sale-1' })).rejects.toMatchObject({ key: 'errReprintReason' });
    expect(bridge.callsOf('printer_send')).toHaveLength(1);
  });

  it('refuses a job without a document and records nothing', async () => {
    await expect(sendPrintJob(printer(), Uint8Array.of(1), {})).rejects.toMatchObject({ key: 'errDocumentRequired' });
    expect(bridge.calls).toEqual([]);
    expect(appState.printJobs).toEqual([]);
  });

  it('sees a job still in flight, so a second press is a reprint', async () => {
    let release!: () => void;
    bridge.on('printer_send', () => new Promise((resolve) => (release = () => resolve({ status: 'SENT' }))));
    const first = sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-1' });
    await expect(sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-1' })).rejects.toMatchObject({ key: 'errReprintReason' });
    const second = sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-1', reason: 'customer copy' });
    await vi.waitFor(() => expect(bridge.callsOf('printer_send')).toHaveLength(1));
    release();
    await vi.waitFor(() => expect(bridge.callsOf('printer_send')).toHaveLength(2));
    release();
    expect((await first).attempt).toBe('FIRST_PRINT');
    expect((await second).attempt).toBe('REPRINT');
    await printJobWritesSettled();
    expect(storedVersions().at(-1)!.map((job) => job.status)).toEqual(['SENT', 'SENT']);
  });

  it('forgets a job whose first save failed: nothing sent, nothing pending, the next print is a first print', async () => {
    bridge.failNext('store_save', 'Local storage is full');
    await expect(sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-1' })).rejects.toBe('Local storage is full');
    expect(bridge.callsOf('printer_send')).toEqual([]);
    expect(appState.printJobs).toEqual([]);
    expect(queueCount.value).toBe(0);
    expect((await sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-1' })).attempt).toBe('FIRST_PRINT');
  });

  it('keeps the outcome in memory when the second save fails', async () => {
    bridge.on('printer_send', () => {
      bridge.store.failSaves = 'Local storage is full';
      return { status: 'SENT' };
    });
    await expect(sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-1' })).rejects.toBe('Local storage is full');
    expect(appState.printJobs.map((job) => job.status)).toEqual(['SENT']);
    expect(bridge.store.read<PrintJob[]>(SCOPE, 'print-jobs')!.map((job) => job.status)).toEqual(['SUBMITTING']);
  });

  it('raises the send failure when both the send and the second save fail', async () => {
    bridge.on('printer_send', () => {
      bridge.store.failSaves = 'Local storage is full';
      throw 'Printer is unreachable; nothing was sent.';
    });
    await expect(sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-1' })).rejects.toBe('Printer is unreachable; nothing was sent.');
    expect(appState.printJobs[0]).toMatchObject({ status: 'UNCERTAIN', error: 'Printer is unreachable; nothing was sent.' });
  });

  it('writes the newest finished jobs up to the limit and every unfinished one', async () => {
    const old = (i: number, status: string): PrintJob => ({
      id: `old-${i}`, documentId: `d-${i}`, documentKind: 'RECEIPT', printerId: 'p1', attempt: 'FIRST_PRINT', reason: null, status, requestedAt: '2026-01-01T00:00:00.000Z',
    });
    const stuck = old(-1, 'SUBMITTING');
    appState.printJobs = [stuck, ...Array.from({ length: FINISHED_PRINT_JOBS_KEPT + 20 }, (_, i) => old(i, i % 2 ? 'SENT' : 'UNCERTAIN'))] as never;
    const job = await sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'new' });
    const stored = storedVersions().at(-1)!;
    expect(stored.length).toBe(1 + FINISHED_PRINT_JOBS_KEPT);
    expect(stored[0].id).toBe('old--1');
    // The new job counts among the newest 500, so the 21 oldest finished ones left.
    expect(stored[1].id).toBe('old-21');
    expect(stored.at(-1)!.id).toBe(job.id);
    expect(appState.printJobs).toHaveLength(stored.length);
  });
});

describe('a document printed long ago is still a reprint', () => {
  async function printMany(count: number, prefix = 'sale') {
    for (let i = 0; i < count; i += 1) await sendPrintJob(printer(), Uint8Array.of(1), { documentId: `${prefix}-${i}` });
  }

  it('after 600 newer prints, and after a restart with the lists read back', async () => {
    await printMany(600);
    const stored = bridge.store.read<PrintJob[]>(SCOPE, 'print-jobs')!;
    expect(stored).toHaveLength(FINISHED_PRINT_JOBS_KEPT);
    expect(stored.some((job) => job.documentId === 'sale-0')).toBe(false);
    const printed = bridge.store.read<{ marks: string }>(SCOPE, 'printed-documents')!;
    expect(printed.marks.length).toBe((600 - FINISHED_PRINT_JOBS_KEPT) * PRINTED_MARK_LENGTH);

    for (const round of ['in the same session', 'after a restart']) {
      if (round === 'after a restart') {
        await printJobWritesSettled();
        bridge = installFakeBridge({ store: bridge.store });
        bridge.on('printer_send', () => ({ status: 'SENT' }));
        appState.printJobs = bridge.store.read<PrintJob[]>(SCOPE, 'print-jobs') as never;
      }
      const before = sent().length;
      await expect(sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-0' }), round).rejects.toMatchObject({ key: 'errReprintReason' });
      expect(sent().length, round).toBe(before);
    }
    const again = await sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-0', reason: 'customer copy' });
    expect(again).toMatchObject({ attempt: 'REPRINT', reason: 'customer copy' });
    // Printed elsewhere it never was, and a document never printed is a first print.
    expect((await sendPrintJob(printer({ id: 'p2' }), Uint8Array.of(1), { documentId: 'sale-0' })).attempt).toBe('FIRST_PRINT');
    expect((await sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-600' })).attempt).toBe('FIRST_PRINT');
  }, 90_000);

  it('keeps old jobs in the list while the record of printed documents cannot be saved', async () => {
    await printMany(FINISHED_PRINT_JOBS_KEPT);
    bridge.on('store_save', (args) => {
      const { scope, key, value } = args as { scope: string; key: string; value: string };
      if (key === 'printed-documents') throw 'Local storage is full';
      bridge.store.set(scope, key, value);
      return null;
    });
    await printMany(3, 'later');
    expect(bridge.store.read<PrintJob[]>(SCOPE, 'print-jobs')!.map((job) => job.documentId).slice(0, 2)).toEqual(['sale-0', 'sale-1']);
    await expect(sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-0' })).rejects.toMatchObject({ key: 'errReprintReason' });
  }, 90_000);

  it('refuses to print while the record of printed documents cannot be read, and reads it again next time', async () => {
    bridge.store.failLoads = 'Local storage is unavailable';
    await expect(sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-1' })).rejects.toBe('Local storage is unavailable');
    expect(sent()).toEqual([]);
    expect(appState.printJobs).toEqual([]);
    bridge.store.failLoads = null;
    expect((await sendPrintJob(printer(), Uint8Array.of(1), { documentId: 'sale-1' })).attempt).toBe('FIRST_PRINT');
  });
});

describe('testPrinter', () => {
  it.each([
    { case: 'a network printer', record: { port: 9105 }, command: 'printer_test', args: { host: '10.0.0.5', port: 9105 } },
    { case: 'a network printer without a port', record: { port: 0 }, command: 'printer_test', args: { host: '10.0.0.5', port: 9100 } },
    { case: 'a USB printer', record: { connectionType: 'USB', host: 'u1' }, command: 'plugin:printer|connect', args: { transport: 'USB', address: 'u1' } },
  ])('asks $command for $case', async ({ record, command, args }) => {
    bridge.on(command, () => ({ status: 'REACHABLE' }));
    expect(await testPrinter(printer(record))).toEqual({ status: 'REACHABLE' });
    expect(bridge.callsOf(command)).toEqual([args]);
  });

  it.each([
    { name: 'Receipt', ok: true },
    { name: 'receipt', ok: false },
    { name: 'Receipt ', ok: false },
  ])('finds an installed printer named "$name" only by its exact name', async ({ name, ok }) => {
    bridge.on('system_printers', () => ['Kitchen', 'Receipt']);
    const answer = testPrinter(printer({ connectionType: 'SYSTEM', systemName: name }));
    if (ok) await expect(answer).resolves.toEqual({ status: 'REACHABLE' });
    else await expect(answer).rejects.toMatchObject({ key: 'errInstalledPrinterNotFound', message: 'Installed printer not found.' });
  });

  it('passes the host failure on unchanged', async () => {
    bridge.failNext('printer_test', 'Printer must have a private local-network address');
    await expect(testPrinter(printer({ host: '8.8.8.8' }))).rejects.toBe('Printer must have a private local-network address');
  });
});

describe('openCashDrawer', () => {
  it('sends the five-byte pulse alone as a cash-drawer job', async () => {
    const job = await openCashDrawer(printer({ kickDrawer: true }));
    expect(bridge.callsOf('printer_send')).toEqual([{ host: '10.0.0.5', port: 9100, payload: 'G3AAPHg=' }]);
    expect(job).toMatchObject({ documentKind: 'CASH_DRAWER', attempt: 'FIRST_PRINT', status: 'SENT' });
    // A fresh document every time: the next pulse needs no reason.
    expect((await openCashDrawer(printer({ kickDrawer: true }))).attempt).toBe('FIRST_PRINT');
  });

  it.each([
    { case: 'a printer without the drawer', record: { kickDrawer: false }, scopes: ['cashRegister:manage'], key: 'errNotDrawerPrinter' },
    { case: 'a member who cannot manage the register', record: { kickDrawer: true }, scopes: ['sales:create'], key: 'errPermissionAction' },
  ])('refuses $case and records nothing', async ({ record, scopes, key }) => {
    appState.principal!.scopes = scopes;
    await expect(openCashDrawer(printer(record))).rejects.toMatchObject({ key });
    expect(bridge.calls).toEqual([]);
    expect(appState.printJobs).toEqual([]);
  });
});

it('prints the test page as a first print of its own document', async () => {
  await printTestPage(printer());
  await printTestPage(printer());
  expect(bridge.callsOf('printer_send').map((args) => args.payload)).toEqual([toBase64(testPrintBytes()), toBase64(testPrintBytes())]);
  expect(appState.printJobs.map((job) => job.attempt)).toEqual(['FIRST_PRINT', 'FIRST_PRINT']);
});

describe('printReceiptImage', () => {
  function receipt(images: Array<'ok' | 'broken'> = []): HTMLElement {
    const element = document.createElement('div');
    element.getBoundingClientRect = () => ({ width: 100 }) as DOMRect;
    for (const kind of images) {
      const img = document.createElement('img');
      img.decode = () => (kind === 'ok' ? Promise.resolve() : Promise.reject(new DOMException('unreachable', 'EncodingError')));
      element.append(img);
    }
    document.body.append(element);
    return element;
  }

  it.each([
    { width: '80mm', dots: 576 },
    { width: '58mm', dots: 384 },
    { width: undefined, dots: 576 },
  ])('renders a $width printer\'s receipt at $dots dots on white and sends its raster', async ({ width, dots }) => {
    const element = receipt(['ok']);
    const job = await printReceiptImage(element, printer({ width } as Partial<PrinterRecord>), { documentId: 'sale-9' });
    expect(rendered[0].element).toBe(element);
    expect(rendered[0].options).toMatchObject({ scale: dots / 100, backgroundColor: '#ffffff', useCORS: true, logging: false });
    const expected = encodeRasterReceipt(fakeCanvas(dots, 3).getContext('2d')!.getImageData(0, 0, dots, 3));
    expect(bridge.callsOf('printer_send')[0].payload).toBe(toBase64(expected));
    expect(job).toMatchObject({ documentId: 'sale-9', status: 'SENT' });
    expect(job.missingImages).toBeUndefined();
  });

  it('redraws a canvas that came out a dot too wide onto one exactly the target width, white first', async () => {
    canvasWidth = (width) => width + 1;
    const drawn: unknown[][] = [];
    const context = {
      set fillStyle(value: string) {
        drawn.push(['fillStyle', value]);
      },
      fillRect: (...args: unknown[]) => drawn.push(['fillRect', ...args]),
      drawImage: (_source: unknown, ...args: unknown[]) => drawn.push(['drawImage', ...args]),
      getImageData: (_x: number, _y: number, width: number, height: number) => ({ width, height, data: new Uint8ClampedArray(width * height * 4) }),
      imageSmoothingEnabled: false,
      imageSmoothingQuality: 'low',
    };
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(context as never);
    try {
      await printReceiptImage(receipt(), printer(), { documentId: 'sale-9' });
    } finally {
      getContext.mockRestore();
    }
    // 577 × 3 drawn at 576 wide: round(3 × 576 / 577) = 3 rows.
    expect(drawn).toEqual([['fillStyle', '#ffffff'], ['fillRect', 0, 0, 576, 3], ['drawImage', 0, 0, 576, 3]]);
    expect(context).toMatchObject({ imageSmoothingEnabled: true, imageSmoothingQuality: 'high' });
    const payload = Buffer.from(String(bridge.callsOf('printer_send')[0].payload), 'base64');
    expect(payload.subarray(2, 10)).toEqual(Buffer.from([0x1d, 0x76, 0x30, 0x00, 72, 0, 3, 0]));
  });

  it('leaves out an image that cannot be decoded in its place, prints, and notes it on the job', async () => {
    const element = receipt(['ok', 'broken']);
    const [good, bad] = Array.from(element.querySelectorAll('img'));
    good.src = 'https://shop.example/ok.png';
    bad.src = 'https://unreachable.example/logo.png';
    bad.getBoundingClientRect = () => ({ width: 64, height: 32 }) as DOMRect;
    const job = await printReceiptImage(element, printer(), { documentId: 'sale-9' });
    // The marks are gone from the page once printed; build the renderer's copy as it was while
    // rendering and run the hook on it as the renderer does.
    expect(element.querySelectorAll('[data-print-left-out]')).toHaveLength(0);
    const copy = document.implementation.createHTMLDocument('copy');
    const onclone = rendered[0].options.onclone as (doc: Document) => void;
    const clone = element.cloneNode(true) as HTMLElement;
    clone.querySelectorAll('img')[1].setAttribute('data-print-left-out', '0');
    copy.body.append(clone);
    onclone(copy);
    const copied = Array.from(copy.querySelectorAll('img'));
    expect(copied[0].getAttribute('src')).toBe('https://shop.example/ok.png');
    expect(copied[1].hasAttribute('src')).toBe(false);
    expect([copied[1].style.visibility, copied[1].style.width, copied[1].style.height]).toEqual(['hidden', '64px', '32px']);
    expect(job.missingImages).toBe(1);
    expect(bridge.store.read<PrintJob[]>(SCOPE, 'print-jobs')![0].missingImages).toBe(1);
  });

  it('marks only the undecodable images while the renderer runs', async () => {
    const element = receipt(['broken', 'ok']);
    let marked: boolean[] = [];
    canvasWidth = (width) => {
      marked = Array.from(element.querySelectorAll('img'), (img) => img.hasAttribute('data-print-left-out'));
      return width;
    };
    await printReceiptImage(element, printer(), { documentId: 'sale-9' });
    expect(marked).toEqual([true, false]);
  });

  it.each([
    { case: 'no element', element: () => null },
    { case: 'an element that is not laid out', element: () => Object.assign(document.createElement('div'), { getBoundingClientRect: () => ({ width: 0 }) }) },
  ])('refuses $case before anything is recorded', async ({ element }) => {
    await expect(printReceiptImage(element() as HTMLElement | null, printer(), { documentId: 'sale-9' })).rejects.toMatchObject({
      key: 'errReceiptUnavailable',
      message: 'Receipt is unavailable.',
    });
    expect(bridge.calls).toEqual([]);
  });

  it('passes the reprint reason through', async () => {
    await printReceiptImage(receipt(), printer(), { documentId: 'sale-9' });
    await expect(printReceiptImage(receipt(), printer(), { documentId: 'sale-9' })).rejects.toMatchObject({ key: 'errReprintReason' });
    expect(await printReceiptImage(receipt(), printer(), { documentId: 'sale-9', reason: 'faded' })).toMatchObject({ attempt: 'REPRINT', reason: 'faded' });
  });
});

it('drops a print job from the queue count once it is a day old, without a change to the list', () => {
  vi.useFakeTimers({ now: Date.parse('2026-03-01T12:00:00.000Z') });
  try {
    appState.printJobs.push({ status: 'SUBMITTING', requestedAt: '2026-03-01T11:00:00.000Z' });
    expect(queueCount.value).toBe(1);
    vi.setSystemTime(Date.parse('2026-03-02T11:00:00.000Z'));
    expect(queueCount.value).toBe(0);
  } finally {
    vi.useRealTimers();
  }
});

describe("the renderer's copy of the page", () => {
  function copyWith(sheets: Array<'loaded' | 'loading'>) {
    const copy = document.implementation.createHTMLDocument('copy');
    const links = sheets.map((state) => {
      const link = copy.createElement('link');
      link.rel = 'stylesheet';
      link.href = '/assets/index.css';
      if (state === 'loaded') Object.defineProperty(link, 'sheet', { value: {} });
      copy.head.append(link);
      return link;
    });
    return { copy, links };
  }

  it('is drawn only once its style sheets have loaded or failed, and after its faces', async () => {
    const { copy, links } = copyWith(['loaded', 'loading', 'loading']);
    let facesAsked = false;
    let releaseFaces: () => void = () => {};
    Object.defineProperty(copy, 'fonts', {
      get: () => {
        facesAsked = true;
        return { ready: new Promise<void>((resolve) => (releaseFaces = resolve)) };
      },
    });
    const laidOut = vi.fn(() => ({}) as DOMRect);
    const element = Object.assign(copy.createElement('div'), { getBoundingClientRect: laidOut });
    let ready = false;
    const waiting = copiedStylesReady(copy, element, 10_000).then(() => (ready = true));
    links[1].dispatchEvent(new Event('load'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect([ready, facesAsked]).toEqual([false, false]);
    links[2].dispatchEvent(new Event('error'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    // The copy is laid out before its faces' readiness is asked for.
    expect(laidOut).toHaveBeenCalled();
    expect([ready, facesAsked]).toEqual([false, true]);
    releaseFaces();
    await waiting;
    expect(ready).toBe(true);
  });

  it('is drawn only once the faces of its text are loaded for the letters it holds', async () => {
    // A document with a window, for its computed styles.
    const copy = document;
    const asked: Array<[string, string]> = [];
    let releaseFace: () => void = () => {};
    Object.defineProperty(copy, 'fonts', {
      configurable: true,
      value: {
        // The set reads as ready before the face of the Arabic letters has started loading.
        ready: Promise.resolve(),
        load: (font: string, text: string) => {
          asked.push([font, text]);
          return font.includes('Heading') ? new Promise<void>((resolve) => (releaseFace = resolve)) : Promise.resolve();
        },
      },
    });
    const element = copy.createElement('div');
    element.innerHTML =
      '<h2 style="font-family: Heading; font-weight: 700">الحساب المبدئي</h2><p style="font-family: Body">Flat white</p><p style="font-family: Body">Karak tea</p><span> </span>';
    copy.body.append(element);
    let ready = false;
    onTestFinished(() => {
      element.remove();
      delete (copy as { fonts?: unknown }).fonts;
    });
    const waiting = copiedStylesReady(copy, element, 10_000).then(() => (ready = true));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(ready).toBe(false);
    expect(asked.map(([font, text]) => [font.replace(/\s+/g, ' '), text])).toEqual([
      ['normal 700 16px Heading', 'الحساب المبدئي'],
      ['normal 400 16px Body', 'Flat whiteKarak tea'],
    ]);
    releaseFace();
    await waiting;
    expect(ready).toBe(true);
  });

  it('is drawn as it stands when a style sheet never answers', async () => {
    vi.useFakeTimers();
    try {
      const { copy } = copyWith(['loading']);
      let ready = false;
      const waiting = copiedStylesReady(copy, null, 5000).then(() => (ready = true));
      await vi.advanceTimersByTimeAsync(4999);
      expect(ready).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await waiting;
      expect(ready).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
