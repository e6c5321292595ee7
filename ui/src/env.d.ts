declare const __NK_SERVER_HOST__: string;
declare const __NK_PORTAL_URL__: string;
declare const __NK_VERSION__: string;
