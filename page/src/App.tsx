// Boot: language settled (3 s limit) and its bundles loaded, the old text
// styles moved into presets, the set-up steps walked, then the views.
import { useEffect, useState } from "react";
import { BrowserRouter, Route, Routes } from "react-router";
import * as api from "./api";
import { NoticeProvider } from "./components/notice";
import { Frame } from "./frame/Frame";
import { Setup } from "./frame/Setup";
import { migrateTextStyles } from "./frame/textStyles";
import { bootLanguage, initI18n } from "./i18n";
import { settleLocale } from "./i18n/locale";
import { followSystemTheme } from "./theme";
import { ROUTES } from "./views/registry";

type Phase = "language" | "setup" | "views";

export function App() {
  const [phase, setPhase] = useState<Phase>("language");
  useEffect(() => {
    let alive = true;
    const stopTheme = followSystemTheme();
    (async () => {
      await initI18n();
      const lang = await settleLocale(() => api.getUiLocale());
      await bootLanguage(lang);
      if (!alive) return;
      setPhase("setup");
      migrateTextStyles(api.saveStylePreset).catch(() => {});
    })();
    return () => {
      alive = false;
      stopTheme();
    };
  }, []);
  useEffect(() => {
    // The first screen with content: what the end-to-end run reports.
    if (phase !== "language" && performance.getEntriesByName("vorlane:first-render").length === 0)
      performance.mark("vorlane:first-render");
  }, [phase]);
  if (phase === "language") return <div className="boot" aria-busy="true" data-testid="boot" />;
  // The router wraps the notices too: a notice's support link is a router link.
  return (
    <BrowserRouter>
      <NoticeProvider>
        {phase === "setup" ? (
          <Setup onDone={() => setPhase("views")} />
        ) : (
          <Frame>
            <Routes>
              {ROUTES.map((r) => (
                <Route key={r.path} path={r.path} element={r.element} />
              ))}
              <Route path="*" element={ROUTES[0].element} />
            </Routes>
          </Frame>
        )}
      </NoticeProvider>
    </BrowserRouter>
  );
}
