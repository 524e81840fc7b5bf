import '@fontsource-variable/alexandria/wght.css';
import './shell/style.css';
import { createApp } from 'vue';
import App from './shell/App.vue';
import { installOfflineSelling } from './outbox/offline';
import { installNetworkListeners } from './outbox/sync';
import { installSignInSteps } from './outbox/signInSteps';
import { seedPrintersFromServer } from './printing/printers';

installOfflineSelling();
installSignInSteps({ seedPrinters: seedPrintersFromServer });
installNetworkListeners();
createApp(App).mount('#app');
