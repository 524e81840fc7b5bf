// The catalogue grid's work over the store: the query it sets, what a tap or a scan does, the item
// dialog's modifier groups and choices, and the adds. One grid is made per grid on screen; its
// dialog state lives and dies with it, while the query and the list live in the store.
import { reactive } from 'vue';
import { callApi } from '../services/api';
import { runBusy } from '../shell/busy';
import { translate } from '../shell/i18n';
import { pickLocalizedName } from '../shell/format';
import { appState, hasCapability, isCartLocked, isRestaurant } from '../shell/state';
import { addItem } from './cart';
import { loadCatalogue, showKeptCatalogue } from './catalogue';
import type { CatalogueItem, CatalogueKind, CatalogueVariant, LineExtension } from './cartModel';
import {
  checkItemChoices,
  comboModifierGroups,
  defaultComboSize,
  findByBarcode,
  groupsFromLinks,
  hasNextPage,
  itemTapAction,
  linksOfAnswer,
  restaurantExtension,
  type ComboSize,
  type ModifierGroup,
  type ProductLink,
} from './catalogueRules';

export interface GridState {
  tilesMode: boolean;
  picked: CatalogueItem | null;
  chosenVariant: CatalogueVariant | ComboSize | null;
  modifierGroups: ModifierGroup[];
  chosenModifiers: string[];
  chosenOptions: string[];
  loadState: '' | 'loading' | 'error';
  loadDetail: string;
  dialogMessage: string;
}

function items(): CatalogueItem[] {
  return appState.items as unknown as CatalogueItem[];
}

/** Adds are refused while busy, while the cart is locked and while a sale result is shown. */
export function canPickItems(): boolean {
  return !appState.busy && !isCartLocked.value && !appState.lastResult;
}

export function createCatalogueGrid() {
  const state = reactive<GridState>({
    tilesMode: true,
    picked: null,
    chosenVariant: null,
    modifierGroups: [],
    chosenModifiers: [],
    chosenOptions: [],
    loadState: '',
    loadDetail: '',
    dialogMessage: '',
  });
  let modifierRequest = 0;

  // Offline with the list in memory, a page is shown at once: raising the busy flag would only
  // draw every tile disabled and enabled again around it.
  const reload = (): Promise<unknown> => {
    if (!showKeptCatalogue()) return runBusy(() => loadCatalogue());
    appState.error = '';
    return Promise.resolve();
  };

  function chooseKind(kind: CatalogueKind): Promise<unknown> {
    appState.catalogueKind = kind;
    appState.page = 1;
    appState.categoryId = '';
    return reload();
  }

  function chooseCategory(categoryId: string): Promise<unknown> {
    appState.categoryId = categoryId;
    appState.page = 1;
    return reload();
  }

  /** A restaurant category tile: that category's items, tiles off. */
  function chooseTile(categoryId: string): Promise<unknown> {
    state.tilesMode = false;
    return chooseCategory(categoryId);
  }

  /** Back to every category: no category, no search, page 1, tiles on. */
  function showAllCategories(): Promise<unknown> {
    appState.categoryId = '';
    appState.search = '';
    appState.page = 1;
    state.tilesMode = true;
    return reload();
  }

  function goToPage(page: number): Promise<unknown> {
    if (page < 1 || (page > appState.page && !hasNextPage(appState.page, appState.total))) return Promise.resolve();
    appState.page = page;
    return reload();
  }

  function clearDialog(): void {
    state.chosenVariant = null;
    state.modifierGroups = [];
    state.chosenModifiers = [];
    state.chosenOptions = [];
    state.loadState = '';
    state.loadDetail = '';
    state.dialogMessage = '';
  }

  function closeItem(): void {
    modifierRequest += 1;
    clearDialog();
    state.picked = null;
  }

  async function loadModifierGroups(): Promise<void> {
    const item = state.picked;
    if (!item) return;
    const mine = ++modifierRequest;
    state.loadState = 'loading';
    state.loadDetail = '';
    const loaded = await runBusy(async () => {
      let links: ProductLink[];
      if (appState.online) {
        const answer = await callApi(
          `/fnb/product-links?productId=${encodeURIComponent(item.id)}&locationId=${encodeURIComponent(appState.locationId)}&pos=1`,
        );
        links = linksOfAnswer(answer);
      } else {
        links = (appState.modifierLinks as ProductLink[]).filter((link) => link?.productId === item.id);
      }
      if (mine === modifierRequest) state.modifierGroups = groupsFromLinks(links);
      return true;
    });
    if (mine !== modifierRequest) return;
    if (!loaded) {
      state.loadState = 'error';
      state.loadDetail = appState.error || translate('modifiersLoadFailed');
      appState.error = '';
    } else {
      state.loadState = '';
    }
  }

  /** A tap on an item tile: the gift-card dialog, the item dialog, or an add at once. */
  function openItem(item: CatalogueItem): Promise<void> | void {
    if (!canPickItems()) return;
    const kind = appState.catalogueKind;
    const action = itemTapAction(item, kind, isRestaurant.value, hasCapability('modifiers'));
    if (action === 'add') {
      addItem(item, null, []);
      return;
    }
    closeItem();
    state.picked = item;
    if (action === 'giftCard') return;
    if (kind === 'COMBO') {
      state.chosenVariant = defaultComboSize(item);
      state.modifierGroups = comboModifierGroups(item);
      return;
    }
    if (isRestaurant.value && hasCapability('modifiers')) return loadModifierGroups();
  }

  function confirmItem(): void {
    const item = state.picked;
    if (!item) return;
    const choices = {
      item,
      kind: appState.catalogueKind,
      loadState: state.loadState,
      variant: state.chosenVariant,
      groups: state.modifierGroups,
      chosenModifiers: state.chosenModifiers,
      chosenOptions: state.chosenOptions,
    };
    const refusal = checkItemChoices(choices);
    if (refusal) {
      state.dialogMessage = refusal.group
        ? `${pickLocalizedName(refusal.group)}: ${translate(refusal.key)}`
        : translate(refusal.key);
      return;
    }
    addItem(item, state.chosenVariant as CatalogueVariant | null, restaurantExtension(choices));
    closeItem();
  }

  function confirmGiftCard(extension: LineExtension): void {
    const item = state.picked;
    if (!item) return;
    addItem(item, null, [extension]);
    closeItem();
  }

  function addFound(found: { item: CatalogueItem; variant: CatalogueVariant | null }): void {
    if (found.variant) addItem(found.item, found.variant, []);
    else void openItem(found.item);
    appState.search = '';
  }

  /**
   * Search or scan: a code found in the list adds its variant or acts as a tap on its item; a code
   * not found here is asked of the server once, and found there it is added the same way.
   */
  async function submitSearch(): Promise<void> {
    const code = appState.search.trim();
    const here = findByBarcode(items(), code);
    if (here) {
      addFound(here);
      return;
    }
    const typed = appState.search;
    appState.page = 1;
    await reload();
    if (appState.search !== typed) return;
    const there = findByBarcode(items(), code);
    if (there) addFound(there);
  }

  return {
    state,
    reload,
    chooseKind,
    chooseCategory,
    chooseTile,
    showAllCategories,
    goToPage,
    openItem,
    closeItem,
    loadModifierGroups,
    confirmItem,
    confirmGiftCard,
    submitSearch,
  };
}

export type CatalogueGrid = ReturnType<typeof createCatalogueGrid>;
