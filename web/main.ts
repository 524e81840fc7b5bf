import '@fontsource-variable/alexandria/wght.css';
import './shell/style.css';
import { createApp } from 'vue';
import App from './shell/App.vue';
import { installOfflineSelling } from './outbox/offline';
import { installNetworkListeners } from './outbox/sync';

installOfflineSelling();
installNetworkListeners();
createApp(App).mount('#app');
