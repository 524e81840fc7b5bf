// The page's own printing modules, bundled for end-to-end tests and benchmarks and run inside the
// real web view next to the packed page: the same code, the real bridge and the real renderer.
import { appState } from '../../web/shell/state';
import { openCashDrawer, printReceiptImage, printTestPage, rasteriseElement, sendPrintJob, testPrinter } from '../../web/printing/printJobs';
import { encodeRasterReceipt, toBase64, toMonochrome } from '../../web/printing/raster';
import { sent } from './recordingBridge';

(window as unknown as Record<string, unknown>).__printingProbe = {
  sent,
  appState,
  openCashDrawer,
  printReceiptImage,
  printTestPage,
  rasteriseElement,
  sendPrintJob,
  testPrinter,
  encodeRasterReceipt,
  toBase64,
  toMonochrome,
};
