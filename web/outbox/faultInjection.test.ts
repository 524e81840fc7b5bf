import { writeFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { runFaultSimulation } from './testing/faultSim';

// scripts/test runs 200 sales; the benchmark sets QM_FAULT_SALES for a longer run and names a file
// in QM_FAULT_REPORT for the figures.
const SALES = Number(process.env.QM_FAULT_SALES ?? 200);
const SEED = Number(process.env.QM_FAULT_SEED ?? 20261217);

afterEach(() => {
  delete window.__QUILLMARCH_IPC__;
});

describe('sales under faults and crashes', () => {
  it(
    `${SALES} sales: none lost, none booked twice, none left without a reason`,
    async () => {
      const started = performance.now();
      const report = await runFaultSimulation({ seed: SEED, sales: SALES });
      const seconds = (performance.now() - started) / 1000;
      if (process.env.QM_FAULT_REPORT) {
        writeFileSync(
          process.env.QM_FAULT_REPORT,
          JSON.stringify({
            sales: report.sales,
            taken: report.taken,
            offlineTaken: report.offlineTaken,
            toldFailed: report.toldFailed,
            unknown: report.unknown,
            crashes: report.crashes,
            lost: report.lost.length,
            doubled: report.doubled.length,
            stuck: report.stuck.length,
            awaitingCashier: report.awaitingCashier.length,
            seconds: Number(seconds.toFixed(2)),
          }),
        );
      }
      expect(report.taken).toBeGreaterThan(0);
      expect(report.offlineTaken).toBeGreaterThan(0);
      expect(report.crashes).toBeGreaterThan(0);
      expect({
        lost: report.lost,
        doubled: report.doubled,
        wrongTotal: report.wrongTotal,
        failedButBooked: report.failedButBooked,
        stuck: report.stuck,
        reusedKeys: report.reusedKeys,
      }).toEqual({ lost: [], doubled: [], wrongTotal: [], failedButBooked: [], stuck: [], reusedKeys: 0 });
    },
    600_000,
  );
});
