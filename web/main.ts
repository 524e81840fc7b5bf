// Page start. The order matters: the store exists before anything reads it, the document has its
// language and direction before the first render, and warnings from the very first host answers
// already have their listener.
import '@fontsource-variable/alexandria/wght.css';
import './shell/style.css';
import { createApp } from 'vue';
import { appState } from './shell/state';
import { installLanguageWatcher, installVaultWarningListener } from './shell/pageStart';
import { installOfflineSelling } from './outbox/offline';
import { installNetworkListeners } from './outbox/sync';
import { installSignInSteps } from './outbox/signInSteps';
import { seedPrintersFromServer } from './printing/printers';
import { installSoftKeyboardHelper } from './shell/softKeyboard';
import { dialog } from './shell/dialog';
import { installFormRelease } from './shell/formRelease';
import App from './shell/App.vue';

void appState;
installLanguageWatcher();
installVaultWarningListener();
installOfflineSelling();
installSignInSteps({ seedPrinters: seedPrintersFromServer });
installNetworkListeners();
installSoftKeyboardHelper();
installFormRelease();
createApp(App).directive('dialog', dialog).mount('#app');

// Only the page built for automation (Vite mode "screens") carries the hooks below; in the
// product's page the whole block is dropped at build time.
if (import.meta.env.MODE === 'screens') {
  void import('./shell/screensHooks').then((hooks) => hooks.installScreensHooks());
  installDocumentPreview();
}

// Under automation (WebDriver) the page also draws documents over made-up data, for screenshots,
// end-to-end tests and benchmarks; the preview is fetched only when asked for.
function installDocumentPreview() {
  if (!navigator.webdriver) return;
  let preview: ReturnType<typeof createApp> | null = null;
  Object.assign(window, {
    /** Draws a preview; answers the milliseconds to mount it and to the frame after it was painted. */
    __QM_DOCUMENT_PREVIEW__: async (props: Record<string, unknown>, language: 'en' | 'ar' = 'en') => {
      const { default: DocumentPreview } = await import('./documents/DocumentPreview.vue');
      appState.language = language;
      preview?.unmount();
      const host = Object.assign(document.createElement('div'), { id: 'qm-document-preview', dir: language === 'ar' ? 'rtl' : 'ltr' });
      document.body.replaceChildren(host);
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const started = performance.now();
      preview = createApp(DocumentPreview, props);
      preview.mount(host);
      const mounted = performance.now() - started;
      // The frame that shows the element: after the next rendering update has run.
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return { mounted, painted: performance.now() - started };
    },
  });
}
