/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import tailwindcss from "@tailwindcss/vite";
import { readFileSync } from "node:fs";

// The back end takes the same two values from CMake, so both sides build the same default
// addresses. The output folder is left to the command line (`--outDir`), which CMake sets.
const serverHost = process.env.NK_SERVER_HOST || "play.norvexkaelis.example";
const portalUrl = process.env.NK_PORTAL_URL || "https://norvexkaelis.example";
// The project's one version; read from its CMakeLists.txt when the page is built or tested alone.
const version = process.env.NK_VERSION || projectVersion();

function projectVersion(): string {
  const cmake = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
  const found = /project\(\S+ VERSION ([0-9.]+)/.exec(cmake);
  if (!found) throw new Error("CMakeLists.txt names no project version");
  return found[1];
}

export default defineConfig({
  plugins: [tailwindcss()],
  define: {
    __NK_SERVER_HOST__: JSON.stringify(serverHost),
    __NK_PORTAL_URL__: JSON.stringify(portalUrl),
    __NK_VERSION__: JSON.stringify(version),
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
