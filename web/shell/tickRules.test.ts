import { describe, expect, it } from 'vitest';
import { buildHeartbeatReport, decideTick, syncAfterHeartbeat, type TickAction } from './tickRules';

describe('decideTick', () => {
  it.each<[string, boolean, boolean, string, TickAction]>([
    ['not signed in', false, true, 'd1', 'none'],
    ['not signed in and offline', false, false, 'd1', 'none'],
    ['signed in with a register, offline', true, false, 'd1', 'autoSync'],
    ['signed in without a register, offline', true, false, '', 'autoSync'],
    ['signed in with a register, online', true, true, 'd1', 'heartbeat'],
    ['signed in without a register, online', true, true, '', 'none'],
  ])('%s', (_name, signedIn, online, deviceId, expected) => {
    expect(decideTick({ signedIn, online, deviceId })).toBe(expected);
  });

  it('syncs after the heartbeat only when an offline sale is queued', () => {
    expect(syncAfterHeartbeat([{ status: 'UNCERTAIN' }, { status: 'QUEUED' }])).toBe(true);
    expect(syncAfterHeartbeat([{ status: 'PRICE_REVIEW' }, null])).toBe(false);
    expect(syncAfterHeartbeat(null)).toBe(false);
  });
});

describe('buildHeartbeatReport', () => {
  it('caps the queue count and reports no revision when there is none', () => {
    expect(buildHeartbeatReport(true, 12_000, { profile: 'RETAIL' } as never)).toEqual({
      appVersion: '0.1.0',
      online: true,
      queueCount: 10_000,
      configurationRevision: null,
    });
  });

  it.each<[unknown, unknown]>([
    [0, null],
    [false, null],
    ['', null],
    [null, null],
    [7, 7],
    ['r-12', 'r-12'],
  ])('revision %s is reported as %s', (revision, expected) => {
    expect(buildHeartbeatReport(false, 3, { configurationRevision: revision }).configurationRevision).toBe(expected);
  });
});
