// Component tests mount screens the way the page does: with the dialog directive registered.
import { config } from '@vue/test-utils';
import { dialog } from '../dialog';

config.global.directives = { ...config.global.directives, dialog };
