// What a searchable, paged list of the back office does when the cashier searches or turns a page:
// shared by the orders and the sales workspaces.
import { runBusy } from '../shell/busy';

export interface PagedListState {
  page: number;
}

export function pagedList(state: PagedListState, load: () => Promise<void>) {
  const reload = (): void => {
    void runBusy(load);
  };
  return {
    reload,
    /** A new search starts again from the first page. */
    search(): void {
      state.page = 1;
      reload();
    },
    changePage(delta: number): void {
      state.page = Math.max(1, state.page + delta);
      reload();
    },
  };
}

/**
 * Latest answer wins, per kind of request: each request takes a number, and its answer is applied
 * only when no newer request of the same kind started meanwhile (quick clicks, fast paging).
 */
export function requestCounter<K extends string>() {
  const latest = new Map<K, number>();
  return (kind: K): (() => boolean) => {
    const mine = (latest.get(kind) ?? 0) + 1;
    latest.set(kind, mine);
    return () => latest.get(kind) === mine;
  };
}
