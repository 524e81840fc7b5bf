import { writeFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { runFaultSimulation, type SimOptions, type SimReport } from './testing/faultSim';
import { TestServerBackend } from './testing/testServerBackend';

// scripts/test runs 200 sales against each server; the benchmark sets QM_FAULT_SALES for a longer
// run, QM_FAULT_SERVER ("memory" or "test-server") to run one of them, and names a file in
// QM_FAULT_REPORT for the figures.
const SALES = Number(process.env.QM_FAULT_SALES ?? 200);
const SEED = Number(process.env.QM_FAULT_SEED ?? 20261217);
const ONLY = process.env.QM_FAULT_SERVER;

afterEach(() => {
  delete window.__QUILLMARCH_IPC__;
});

async function run(name: string, options: Omit<SimOptions, 'seed' | 'sales'>): Promise<SimReport> {
  const started = performance.now();
  const report = await runFaultSimulation({ seed: SEED, sales: SALES, ...options });
  const seconds = (performance.now() - started) / 1000;
  if (process.env.QM_FAULT_REPORT) {
    writeFileSync(
      process.env.QM_FAULT_REPORT,
      JSON.stringify({
        server: name,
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
        late: report.late,
        inFlightSeen: report.inFlightSeen,
        clockSteps: report.clock.steps,
        rollbackBlocked: report.clock.rollbackBlocked,
        authorisationBlocked: report.clock.authorisationBlocked,
        clockLookups: report.clock.lookups,
        clockViolations: report.clock.violations.length,
        doublePayments: report.doublePayments,
        bothTaken: report.bothTaken.length,
        signOuts: report.signOuts,
        concurrentSends: report.concurrentSends.length,
        seconds: Number(seconds.toFixed(2)),
      }),
    );
  }
  return report;
}

function expectNothingLost(report: SimReport): void {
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
    clockViolations: report.clock.violations,
    bothTaken: report.bothTaken,
    concurrentSends: report.concurrentSends,
  }).toEqual({ lost: [], doubled: [], wrongTotal: [], failedButBooked: [], stuck: [], reusedKeys: 0, clockViolations: [], bothTaken: [], concurrentSends: [] });
  // The run met the races it is meant to: one cart paid twice at once, a sign-out during a send.
  expect([report.doublePayments > 0, report.signOuts > 0]).toEqual([true, true]);
}

/** The run met what it is meant to: wrong clocks the rules act on, and a repeat meeting its key in flight. */
function expectFaultsMet(report: SimReport): void {
  expect({
    clockSteps: report.clock.steps > 0,
    rollbackBlocked: report.clock.rollbackBlocked > 0,
    authorisationBlocked: report.clock.authorisationBlocked > 0,
    lookedUpInstead: report.clock.lookups > 0,
    late: report.late > 0,
    inFlight: report.inFlightSeen > 0,
  }).toEqual({ clockSteps: true, rollbackBlocked: true, authorisationBlocked: true, lookedUpInstead: true, late: true, inFlight: true });
}

describe('sales under faults and crashes', () => {
  it.skipIf(ONLY === 'test-server')(
    `${SALES} sales against the in-memory server: none lost, none booked twice, none left without a reason`,
    async () => {
      const report = await run('memory', {});
      expectNothingLost(report);
      expectFaultsMet(report);
    },
    3_600_000,
  );

  it.skipIf(ONLY === 'memory')(
    `${SALES} sales against the test business server: none lost, none booked twice, none left without a reason`,
    async () => {
      const report = await run('test-server', { backend: (random, rates, clock) => new TestServerBackend(random, rates, clock) });
      expectNothingLost(report);
      // Fewer of the rarer edges come up in a short run here (the clock's, and a repeat meeting its
      // key in flight, which the sign-outs' extra requests make rarer still); the in-memory run
      // checks them all.
      expect([report.clock.steps > 0, report.late > 0]).toEqual([true, true]);
    },
    3_600_000,
  );
});
