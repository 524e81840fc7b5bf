import { describe, expect, it } from 'vitest';
import { isPendingPrintJob, latestPrintJobs, retainPrintJobs } from './printJobRules';

const job = (id: string, status: string) => ({ id, status });

describe('retainPrintJobs', () => {
  it('answers the same list while the finished jobs are within the limit', () => {
    const list = [job('a', 'SENT'), job('b', 'SUBMITTING'), job('c', 'UNCERTAIN')];
    expect(retainPrintJobs(list, [], 2)).toBe(list);
  });

  it.each([
    {
      case: 'drops the oldest finished jobs first, whatever their kind of finish',
      list: [job('f1', 'SENT'), job('f2', 'UNCERTAIN'), job('f3', 'FAILED'), job('f4', 'SENT')],
      keep: [],
      kept: ['f3', 'f4'],
    },
    {
      case: 'never drops a job being sent or a status it does not know',
      list: [job('s', 'SUBMITTING'), job('x', 'QUEUED'), job('f1', 'SENT'), job('f2', 'SENT'), job('f3', 'SENT')],
      keep: [],
      kept: ['s', 'x', 'f2', 'f3'],
    },
    {
      case: 'keeps a job named by the writer and drops the next oldest instead',
      list: [job('f1', 'SENT'), job('f2', 'SENT'), job('f3', 'SENT'), job('f4', 'SENT')],
      keep: ['f1'],
      kept: ['f1', 'f4'],
    },
  ])('$case', ({ list, keep, kept }) => {
    expect(retainPrintJobs(list, keep, 2).map((j) => j.id)).toEqual(kept);
  });
});

it('lists the newest jobs first, at most the count asked', () => {
  const list = Array.from({ length: 40 }, (_, i) => i);
  expect(latestPrintJobs(list)).toEqual(Array.from({ length: 30 }, (_, i) => 39 - i));
  expect(latestPrintJobs([1, 2])).toEqual([2, 1]);
});

it.each([
  { case: 'being sent, a minute old', job: { status: 'SUBMITTING', requestedAt: '2026-03-01T11:59:00.000Z' }, pending: true },
  { case: 'being sent, just under a day old', job: { status: 'SUBMITTING', requestedAt: '2026-02-28T12:00:00.001Z' }, pending: true },
  { case: 'being sent, a day old (the page closed mid-send)', job: { status: 'SUBMITTING', requestedAt: '2026-02-28T12:00:00.000Z' }, pending: false },
  { case: 'being sent, no readable time', job: { status: 'SUBMITTING', requestedAt: 'soon' }, pending: false },
  { case: 'uncertain (final)', job: { status: 'UNCERTAIN', requestedAt: '2026-03-01T11:59:00.000Z' }, pending: false },
  { case: 'sent', job: { status: 'SENT', requestedAt: '2026-03-01T11:59:00.000Z' }, pending: false },
])('a print job $case is pending: $pending', ({ job, pending }) => {
  expect(isPendingPrintJob(job, Date.parse('2026-03-01T12:00:00.000Z'))).toBe(pending);
});
