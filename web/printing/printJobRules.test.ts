import { describe, expect, it } from 'vitest';
import {
  addPrintedMarks,
  earlierPrintJobs,
  hasPrintedMark,
  isPendingPrintJob,
  latestPrintJobs,
  PRINTED_MARK_LENGTH,
  PRINTED_MARKS_KEPT,
  printedMark,
  readPrintedDocuments,
  retainPrintJobs,
} from './printJobRules';

const job = (id: string, status: string) => ({ id, status });

describe('earlierPrintJobs', () => {
  const jobs = [
    { documentId: 'sale-1', printerId: '5' },
    { documentId: 'sale-1', printerId: 7 },
    { documentId: 'sale-2', printerId: '5' },
  ];
  it.each([
    ['a numeric printer id against a job that keeps it as text', 'sale-1', 5, 1],
    ['a text printer id against a job that kept a number', 'sale-1', '7', 1],
    ['another printer', 'sale-1', 6, 0],
    ['another document', 'sale-3', 5, 0],
  ])('%s', (_label, documentId, printerId, count) => {
    expect(earlierPrintJobs(jobs, documentId, printerId)).toHaveLength(count);
  });
});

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

describe('the record of printed documents', () => {
  const receipt = (documentId: string, printerId = 'p1', documentKind = 'RECEIPT') => ({ documentId, printerId, documentKind });

  it('tells pairs apart by document and by printer, and finds a mark only at a mark boundary', () => {
    const marks = addPrintedMarks('', [receipt('sale-1'), receipt('sale-2', 'p2')]);
    expect(hasPrintedMark(marks, printedMark('sale-1', 'p1'))).toBe(true);
    expect(hasPrintedMark(marks, printedMark('sale-2', 'p2'))).toBe(true);
    expect(hasPrintedMark(marks, printedMark('sale-1', 'p2'))).toBe(false);
    expect(hasPrintedMark(marks, printedMark('sale-2', 'p1'))).toBe(false);
    // The end of one mark and the start of the next are not a mark.
    expect(hasPrintedMark(marks, marks.slice(3, 3 + PRINTED_MARK_LENGTH))).toBe(false);
  });

  it.each([
    { case: 'a pair already marked', jobs: [receipt('a'), receipt('a')], count: 1 },
    { case: 'a drawer pulse', jobs: [receipt('pulse', 'p1', 'CASH_DRAWER')], count: 0 },
    { case: 'a job without a document', jobs: [{ printerId: 'p1' }, receipt('')], count: 0 },
  ])('adds nothing for $case', ({ jobs, count }) => {
    expect(addPrintedMarks('', jobs).length).toBe(count * PRINTED_MARK_LENGTH);
  });

  it('leaves the oldest marks out beyond the limit', () => {
    const marks = addPrintedMarks(addPrintedMarks('', [receipt('a'), receipt('b')], 3), [receipt('c'), receipt('d')], 3);
    expect(['a', 'b', 'c', 'd'].map((id) => hasPrintedMark(marks, printedMark(id, 'p1')))).toEqual([false, true, true, true]);
  });

  it('holds more than 90 days of 1,000 sales a day on two printers in under 4 MiB', () => {
    expect(PRINTED_MARKS_KEPT).toBeGreaterThanOrEqual(90 * 1000 * 2);
    const full = { version: 1, marks: 'x'.repeat(PRINTED_MARKS_KEPT * PRINTED_MARK_LENGTH) };
    expect(new TextEncoder().encode(JSON.stringify(full)).length).toBeLessThan(4 * 1024 * 1024);
  });

  it('gives 100,000 different sales 100,000 different marks', () => {
    const marks = new Set(Array.from({ length: 100_000 }, (_, i) => printedMark(`sale-${i}`, 'printer-1')));
    expect(marks.size).toBe(100_000);
  });

  it.each([
    { case: 'nothing stored', value: null },
    { case: 'another shape', value: ['sale-1'] },
    { case: 'marks cut short', value: { version: 1, marks: 'abc' } },
  ])('reads $case as no marks', ({ value }) => {
    expect(readPrintedDocuments(value).marks).toBe('');
  });
});
