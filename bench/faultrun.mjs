// The long fault run through the screens: bench/faultrun [sales] [seed]. Prints each sale's
// outcome as the screen said it, then lost / doubled / stuck, kills, faults met and the time taken.
// TRACE=1 adds every step with its time; QUIET=1 prints the summary only; KILLS=n plans n kills
// (default: 6 % of the sales, at least 2); LANGUAGE=ar runs the screens in Arabic.
import { describeReport, faultRun } from '../e2e/faultrun/run.mjs';

const sales = Number(process.argv[2] ?? 200);
const seed = Number(process.argv[3] ?? 20261217);
const quiet = process.env.QUIET === '1';

const kills = process.env.KILLS ? Number(process.env.KILLS) : undefined;
const language = process.env.LANGUAGE === 'ar' ? 'ar' : 'en';
const report = await faultRun({ sales, seed, kills, language, log: (line) => quiet || console.log(line), trace: process.env.TRACE === '1' });
console.log(describeReport(report).join('\n'));
process.exitCode = report.lost.length || report.doubled.length || report.stuck.length || report.wrongTotal.length || report.failedButBooked.length ? 1 : 0;
