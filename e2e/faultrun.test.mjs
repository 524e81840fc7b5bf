import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { describeReport, faultRun, planRun } from './faultrun/run.mjs';

// A short fault run through the real window (bench/faultrun runs the long one): sales rung up on
// screen while the test server fails in the ways a shop's network does and the app is killed and
// started again; at the end every sale the screen called completed or saved offline is on the
// server once with the total the screen showed, none it called failed is there, and nothing is
// left open in Pending operations without a reason on screen. QM_FAULTRUN_SEED replays a run.
// The default seed's 30 sales meet every kind of fault, an outage between sales and one during a
// payment, and a kill during the sync that follows an outage.
const SEED = Number(process.env.QM_FAULTRUN_SEED ?? 105);
const SALES = Number(process.env.QM_FAULTRUN_SALES ?? 30);

describe('the fault run through the screens', () => {
  it('plans the same faults, outages and kills for the same seed, and another plan for another seed', () => {
    const plan = (seed) => JSON.stringify(planRun({ sales: 200, seed }));
    assert.equal(plan(5), plan(5));
    assert.notEqual(plan(5), plan(6));
    const long = planRun({ sales: 200, seed: SEED });
    assert.ok(long.filter((s) => s.kill).length >= 10 && long.some((s) => s.outage) && long.some((s) => s.syncKill));
  });

  it(`${SALES} sales under faults and kills: none lost, none booked twice, none stuck`, { timeout: 900_000 }, async () => {
    const report = await faultRun({ sales: SALES, seed: SEED, kills: 2, late: false, log: (line) => console.log(line) });
    const lines = describeReport(report);
    console.log(lines.join('\n'));
    assert.ok(report.kills >= 2 && report.outages >= 1, 'the app was killed and the server went away during the run');
    assert.ok(report.completed > 0 && report.offline > 0, 'sales were completed online and saved offline');
    assert.deepEqual(
      {
        lost: report.lost,
        doubled: report.doubled,
        stuck: report.stuck,
        wrongTotal: report.wrongTotal,
        failedButBooked: report.failedButBooked,
        unexplained: report.unexplained,
      },
      { lost: [], doubled: [], stuck: [], wrongTotal: [], failedButBooked: [], unexplained: [] },
      lines.join('\n'),
    );
  });
});
