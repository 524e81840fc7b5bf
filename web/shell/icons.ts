// The page's icon names and the icon drawn for each. Screens name icons by what they mean
// ("payment", "back"), never by the picture, so a picture can change in one place.
import {
  ArrowLeft,
  Banknote,
  Bookmark,
  Check,
  ChevronDown,
  ChevronUp,
  CreditCard,
  Ellipsis,
  House,
  ImageOff,
  Languages,
  LayoutGrid,
  LogOut,
  MapPin,
  Package,
  Plus,
  Printer,
  ReceiptText,
  RefreshCw,
  Search,
  ShoppingCart,
  SlidersHorizontal,
  Trash2,
  Undo2,
  Users,
  Wifi,
  WifiOff,
  X,
} from 'lucide-vue-next';
import type { Component } from 'vue';

export const iconTable: Readonly<Record<string, Component>> = Object.freeze({
  home: House,
  orders: ReceiptText,
  tables: LayoutGrid,
  new: Plus,
  payment: CreditCard,
  customer: Users,
  printers: Printer,
  refresh: RefreshCw,
  search: Search,
  cart: ShoppingCart,
  product: Package,
  image: ImageOff,
  options: SlidersHorizontal,
  up: ChevronUp,
  down: ChevronDown,
  back: ArrowLeft,
  close: X,
  clear: Trash2,
  more: Ellipsis,
  register: Banknote,
  sales: Undo2,
  held: Bookmark,
  recovery: RefreshCw,
  online: Wifi,
  offline: WifiOff,
  signOut: LogOut,
  language: Languages,
  location: MapPin,
  check: Check,
});

/** Icons that point along the reading direction and turn round in right-to-left layout. */
export const mirroredIcons: ReadonlySet<string> = new Set(['back']);

export function iconFor(name: string): Component {
  return Object.prototype.hasOwnProperty.call(iconTable, name) ? iconTable[name] : Package;
}
