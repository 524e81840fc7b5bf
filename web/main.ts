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
import { installSoftKeyboardHelper } from './shell/softKeyboard';
import { dialog } from './shell/dialog';
import App from './shell/App.vue';

void appState;
installLanguageWatcher();
installVaultWarningListener();
installOfflineSelling();
installNetworkListeners();
installSoftKeyboardHelper();
createApp(App).directive('dialog', dialog).mount('#app');

if (import.meta.env.MODE === 'screens') void import('./shell/screensHooks').then((hooks) => hooks.installScreensHooks());
