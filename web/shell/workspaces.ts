// The screens and operations that other areas give the App shell. The shell renders nothing for
// a screen that is not listed yet; each area adds its import and its entry here when it lands.
// One entry per block, with blank lines between, so that areas landing together do not collide.
import type { Component } from 'vue';
import { appState, resetAppState } from './state';
import { endSession } from '../services/api';

// Sign-in and register choice (services):

// Selling (sale):

// Documents:

// Register, orders and sales (register):
import OrdersWorkspace from '../register/OrdersWorkspace.vue';
import RegisterWorkspace from '../register/RegisterWorkspace.vue';
import SalesWorkspace from '../register/SalesWorkspace.vue';

// Recovery (outbox):
import RecoveryWorkspace from '../outbox/RecoveryWorkspace.vue';

// Printer settings (printing):

export interface ShellScreens {
  LoginPanel?: Component;
  TerminalSetup?: Component;
  CartPanel?: Component;
  CatalogueGrid?: Component;
  CheckoutWorkspace?: Component;
  PaymentDialog?: Component;
  ReceiptView?: Component;
  RegisterWorkspace?: Component;
  OrdersWorkspace?: Component;
  SalesWorkspace?: Component;
  RecoveryWorkspace?: Component;
  PrinterSettings?: Component;
}

export const screens: ShellScreens = {
  // LoginPanel,

  // TerminalSetup,

  // CartPanel,

  // CatalogueGrid,

  // CheckoutWorkspace,

  // PaymentDialog,

  // ReceiptView,

  RegisterWorkspace,

  OrdersWorkspace,

  SalesWorkspace,

  RecoveryWorkspace,

  // PrinterSettings,
};

export interface ShellOperations {
  changeLocation(locationId: string): Promise<void>;
  chooseRegister(registerId: string): Promise<void>;
  signOut(): Promise<void>;
}

// Stand-ins until the sign-in area's own operations are listed here (they reload the registers,
// restore the member's records and hold an unfinished cart on sign-out).
export const operations: ShellOperations = {
  async changeLocation(locationId) {
    appState.locationId = locationId;
    appState.deviceId = '';
  },

  async chooseRegister(registerId) {
    appState.deviceId = registerId;
  },

  async signOut() {
    resetAppState();
    await endSession();
  },
};
