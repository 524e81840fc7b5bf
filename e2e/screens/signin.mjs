// Screens of the sign-in and the register choice. The tool starts signed in; these steps put the
// page back in front of the sign-in screen (no tenant) and, for the register choice, back on the
// branch with no register chosen. Each step first restores what an earlier one took away, so the
// screens can be pictured in any order or alone.

const type = (app, selector, text) =>
  app.execute(
    `const el = document.querySelector(arguments[0]);
     el.value = arguments[1];
     el.dispatchEvent(new Event('input', { bubbles: true }));
     el.dispatchEvent(new Event('change', { bubbles: true }));`,
    [selector, text],
  );

async function click(app, selector) {
  await app.waitFor(`document.querySelector(${JSON.stringify(selector)}) && !document.querySelector(${JSON.stringify(selector)}).disabled`);
  await app.execute('document.querySelector(arguments[0]).click();', [selector]);
}

async function restore(app) {
  await app.execute(`
    const s = window.__QM_SCREENS__.appState;
    const saved = window.__qmSignedIn;
    if (saved) {
      s.tenant = saved.tenant;
      s.devices = saved.devices;
      s.deviceId = saved.deviceId;
    } else {
      window.__qmSignedIn = { tenant: s.tenant, devices: s.devices, deviceId: s.deviceId };
    }
    s.busy = false;`);
  // Let the signed-in frame render, so the next sign-in screen starts fresh.
  await app.waitFor("document.querySelector('.app-shell')");
}

async function signedOut(app) {
  await restore(app);
  await app.execute(`window.__QM_SCREENS__.appState.tenant = null;`);
  await app.waitFor("document.querySelector('.login-layout #login-server')");
}

async function submit(app) {
  await click(app, '.login-submit');
  await app.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
}

export const screens = [
  {
    name: 'signin-code',
    profiles: ['retail'],
    async steps(app) {
      await signedOut(app);
      await type(app, '#login-server', 'coffee.example.com');
      await type(app, '#login-code', '4657 1596');
    },
  },
  {
    name: 'signin-code-errors',
    profiles: ['retail'],
    async steps(app) {
      await signedOut(app);
      await type(app, '#login-server', 'http://coffee.example.com');
      await type(app, '#login-code', '12345678');
      await submit(app);
      await app.waitFor("document.querySelector('#login-code-error')");
    },
  },
  {
    name: 'signin-protect',
    profiles: ['retail'],
    async steps(app) {
      await signedOut(app);
      await type(app, '#login-server', 'https://coffee.example.com/pos');
      await type(app, '#login-code', '465715964490');
      await click(app, '#login-remember');
      await submit(app);
      await app.waitFor("document.querySelector('#login-confirmation')");
      await type(app, '#login-password', 'short77');
      await type(app, '#login-confirmation', 'short78');
      await submit(app);
      await app.waitFor("document.querySelector('#login-password-error')");
    },
  },
  {
    name: 'signin-account',
    profiles: ['retail'],
    async steps(app) {
      await signedOut(app);
      await click(app, '.connection-options .preview-link');
      await app.waitFor("document.querySelector('#login-clientId')");
      await type(app, '#login-server', 'coffee.example.com');
      await type(app, '#login-clientId', 'qm-pos-test');
      await type(app, '#login-email', 'owner@quillmarch.test');
      await type(app, '#login-password', 'owner-pass-123');
      await click(app, '#login-rememberStaff');
      await app.waitFor("document.querySelector('#login-devicePassword')");
    },
  },
  {
    name: 'signin-unlock',
    profiles: ['retail'],
    async steps(app) {
      await signedOut(app);
      await click(app, '.saved-unlock');
      await app.waitFor("document.querySelector('#login-password')");
      // No session was kept on this device: the host's refusal shows on the error line.
      await type(app, '#login-password', 'unlock-pass-1');
      await submit(app);
      await app.waitFor("document.querySelector('.login-request-error')", 30_000);
    },
  },
  {
    name: 'terminal-setup',
    profiles: ['retail'],
    async steps(app) {
      await restore(app);
      await app.execute(`window.__QM_SCREENS__.appState.deviceId = '';`);
      await app.waitFor("document.querySelector('.terminal-setup #terminal-register')");
    },
  },
  {
    name: 'terminal-setup-empty',
    profiles: ['retail'],
    async steps(app) {
      await restore(app);
      await app.execute(`const s = window.__QM_SCREENS__.appState; s.deviceId = ''; s.devices = [];`);
      await app.waitFor("document.querySelector('.terminal-setup .notice')");
    },
  },
];
