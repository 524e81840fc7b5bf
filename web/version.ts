/** The application version, shared with the host through the VERSION file. */
export const APP_VERSION: string = __APP_VERSION__;
