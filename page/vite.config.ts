import { defineConfig } from "vitest/config";

// The page is embedded in the executable: one entry, and one small script
// per language and catalogue namespace, named after both.
export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    sourcemap: false,
    rollupOptions: {
      output: {
        chunkFileNames: (chunk) => {
          const m = /locales\/(\w+)\/(\w+)\.json$/.exec(chunk.facadeModuleId ?? "");
          return m ? `assets/i18n-${m[1]}-${m[2]}-[hash].js` : "assets/[name]-[hash].js";
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Hang guards, not speed checks: a test or hook that runs this long is
    // stuck. On a machine busy with other work a heavy render in jsdom takes
    // many seconds, so tests wait for the state they need (fake timers for
    // delays), never for a time.
    testTimeout: 300_000,
    hookTimeout: 300_000,
    teardownTimeout: 300_000,
  },
});
