// The host runs every store command on its own thread, so two saves of one record can land in
// either order. Every read-modify-write and every list write of a scope waits for the previous one
// of that scope, so an older list can never be written over a newer one.
const scopeChains = new Map<string, Promise<void>>();

export function withScopeWrites<T>(scope: string, work: () => Promise<T>): Promise<T> {
  const previous = scopeChains.get(scope) ?? Promise.resolve();
  const run = previous.then(work);
  const tail = run.then(
    () => undefined,
    () => undefined,
  );
  scopeChains.set(scope, tail);
  void tail.then(() => {
    if (scopeChains.get(scope) === tail) scopeChains.delete(scope);
  });
  return run;
}
