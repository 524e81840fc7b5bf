// The screens and operations that other areas give the App shell. The shell renders nothing for
// a screen that is not listed yet; each area adds its import and its entry here when it lands.
// One entry per block, with blank lines between, so that areas landing together do not collide.
import type { Component } from 'vue';

// Sign-in and register choice (services):
import LoginPanel from '../services/LoginPanel.vue';
import TerminalSetup from '../services/TerminalSetup.vue';
import { changeLocation, chooseRegister, signOut } from '../services/signIn';

// Selling (sale):
import CartPanel from '../sale/CartPanel.vue';
import CatalogueGrid from '../sale/CatalogueGrid.vue';
import CheckoutWorkspace from '../sale/CheckoutWorkspace.vue';
import PaymentDialog from '../sale/PaymentDialog.vue';

// Documents:
import ReceiptView from '../documents/ReceiptView.vue';

// Register, orders and sales (register):
import OrdersWorkspace from '../register/OrdersWorkspace.vue';
import RegisterWorkspace from '../register/RegisterWorkspace.vue';
import SalesWorkspace from '../register/SalesWorkspace.vue';

// Recovery (outbox):
import RecoveryWorkspace from '../outbox/RecoveryWorkspace.vue';

// Printer settings (printing):
import PrinterSettings from '../printing/PrinterSettings.vue';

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
  LoginPanel,

  TerminalSetup,

  CartPanel,

  CatalogueGrid,

  CheckoutWorkspace,

  PaymentDialog,

  ReceiptView,

  RegisterWorkspace,

  OrdersWorkspace,

  SalesWorkspace,

  RecoveryWorkspace,

  PrinterSettings,
};

export interface ShellOperations {
  changeLocation(locationId: string): Promise<void>;
  chooseRegister(registerId: string): Promise<void>;
  signOut(): Promise<void>;
}

export const operations: ShellOperations = {
  changeLocation,

  chooseRegister,

  signOut,
};
