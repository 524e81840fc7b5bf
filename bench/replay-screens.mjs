// Replays a sale's screens in a bare window of the web engine (bench/baseline_view: no host of
// ours, no driver, no page code), to tell what the engine keeps from documents put in place one
// after another. Input: the screens' documents kept by `BARE=styled BARE_DUMP=<file>
// bench/long-shift`. Prints the web process's resident memory after every hundred rounds.
//   node bench/replay-screens.mjs <dump.json> [rounds=500] [variant]
// Variants take parts out of every document first: nosvg, noimg, noform, noattr (no attributes,
// no icons), notext (no text, no icons), plaintext (the text only), onlysvg (the icons only);
// nodatav, noaria, nostyle, noclass take out those attributes only; nodir, nodetails, noselect and
// nofield take out direction marks, disclosures, selects and fields.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const [dumpFile, roundsText = '500', variant = 'full'] = process.argv.slice(2);
if (!dumpFile) {
  console.error('usage: node bench/replay-screens.mjs <dump.json> [rounds] [variant]');
  process.exit(2);
}
const rounds = Number(roundsText);
// GC_EVERY=n makes script garbage every n rounds, so the script engine collects as a page that runs
// script does; these documents alone run none, and what waits for a collection piles up.
const gcEvery = Number(process.env.GC_EVERY ?? 0);
const noIcons = (h) => h.replace(/<svg\b[\s\S]*?<\/svg>/g, '');
const VARIANTS = {
  full: (h) => h,
  nosvg: noIcons,
  noimg: (h) => h.replace(/<img\b[^>]*>/g, ''),
  noform: (h) => h.replace(/<(input|select|textarea)\b[^>]*>([\s\S]*?<\/(select|textarea)>)?/g, ''),
  noattr: (h) => noIcons(h).replace(/<([a-zA-Z][\w-]*)\b[^>]*?(\/?)>/g, '<$1$2>'),
  notext: (h) => noIcons(h).replace(/>[^<]+</g, '><'),
  plaintext: (h) => noIcons(h).replace(/<[^>]+>/g, ' '),
  onlysvg: (h) => (h.match(/<svg\b[\s\S]*?<\/svg>/g) ?? []).join(''),
  nodatav: (h) => h.replace(/\sdata-v-[\w-]+(="[^"]*")?/g, ''),
  noaria: (h) => h.replace(/\s(aria-[\w-]+|role)="[^"]*"/g, ''),
  nostyle: (h) => h.replace(/\sstyle="[^"]*"/g, ''),
  noclass: (h) => h.replace(/\sclass="[^"]*"/g, ''),
  nodir: (h) => h.replace(/\sdir="[^"]*"/g, '').replace(/<(\/?)bdi\b/g, '<$1span'),
  nodetails: (h) => h.replace(/<(\/?)(details|summary)\b/g, '<$1div'),
  noselect: (h) => h.replace(/<select\b[\s\S]*?<\/select>/g, ''),
  nofield: (h) => h.replace(/<(input|textarea)\b[^>]*>(<\/textarea>)?/g, ''),
};
const change = VARIANTS[variant];
if (!change) throw new Error(`unknown variant ${variant}; one of ${Object.keys(VARIANTS).join(', ')}`);

const snaps = JSON.parse(readFileSync(dumpFile, 'utf8')).map(change);
// HEAD=<file>: markup put in the page's head once (style sheets that stay while the documents change).
const head = process.env.HEAD ? readFileSync(process.env.HEAD, 'utf8') : '';
const dir = mkdtempSync(join(tmpdir(), 'qm-replay-'));
const page = join(dir, 'replay.html');
writeFileSync(
  page,
  `<!doctype html><html><head><meta charset="utf-8">${head}</head><body><div id="app"></div><script>
const snaps = ${JSON.stringify(snaps)};
const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
(async () => {
  await new Promise((r) => setTimeout(r, 500));
  for (let round = 1; round <= ${rounds}; round++) {
    for (const html of snaps) {
      document.body.innerHTML = html;
      void document.body.offsetHeight;
      await frame();
      await new Promise((r) => setTimeout(r, 50));
    }
    ${gcEvery ? `if (round % ${gcEvery} === 0) { let junk = []; for (let i = 0; i < 100; i += 1) junk.push(new Array(50000).fill(i)); junk = null; }` : ''}
    if (round % 100 === 0) window.webkit.messageHandlers.probe.postMessage(String(round));
  }
})();
</script></body></html>`,
);

const build = resolve(process.env.QUILLMARCH_BUILD_DIR ?? 'build');
const view = spawn(join(build, 'bench', 'baseline_view'), [`file://${page}`, '--stay'], { stdio: ['ignore', 'pipe', 'ignore'] });
const webProcess = () => {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = readFileSync(`/proc/${entry}/status`, 'utf8');
      if (/^Name:\s+WebKitWebProces/m.test(status) && new RegExp(`^PPid:\\s+${view.pid}$`, 'm').test(status)) return entry;
    } catch {
      // gone between the listing and the read
    }
  }
  return null;
};
const rss = () => {
  const pid = webProcess();
  const kib = pid ? Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) : 0;
  return (kib / 1024).toFixed(1);
};
console.log(`replaying ${snaps.length} screens (${variant}), ${rounds} rounds`);
let buffered = '';
view.stdout.on('data', (chunk) => {
  buffered += chunk;
  for (let at = buffered.indexOf('\n'); at >= 0; at = buffered.indexOf('\n')) {
    const line = buffered.slice(0, at);
    buffered = buffered.slice(at + 1);
    const round = /^page-ready (\d+)$/.exec(line)?.[1];
    if (round) {
      console.log(`after ${round} rounds: web process RSS ${rss()} MiB`);
      if (Number(round) >= rounds) view.kill();
    } else if (/^page-ready/.test(line)) {
      console.log(`started: web process RSS ${rss()} MiB`);
    }
  }
});
await new Promise((r) => view.on('exit', r));
