/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import tailwindcss from "@tailwindcss/vite";

// The back end takes the same two values from CMake, so both sides build the same default
// addresses. The output folder is left to the command line (`--outDir`), which CMake sets.
const serverHost = process.env.NK_SERVER_HOST || "play.norvexkaelis.example";
const portalUrl = process.env.NK_PORTAL_URL || "https://norvexkaelis.example";

export default defineConfig({
  plugins: [tailwindcss()],
  define: {
    __NK_SERVER_HOST__: JSON.stringify(serverHost),
    __NK_PORTAL_URL__: JSON.stringify(portalUrl),
  },
  oxc: {
    jsx: { runtime: "automatic", importSource: "preact" },
  },
  build: {
    target: "es2022",
    assetsInlineLimit: 0,
    reportCompressedSize: true,
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
