/// <reference types="vite/client" />

declare const __APP_VERSION__: string;

declare module '*.vue' {
  import type { DefineComponent } from 'vue';
  const component: DefineComponent<object, object, unknown>;
  export default component;
}

interface QuillmarchIpc {
  /** Calls a host command; resolves with its JSON result, rejects with its error text. */
  invoke(name: string, args?: unknown): Promise<unknown>;
}

interface Window {
  __QUILLMARCH_IPC__?: QuillmarchIpc;
}
