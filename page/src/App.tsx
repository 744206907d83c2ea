import { useEffect, useState } from "react";
import { invoke, listen } from "./transport";
import { settleLocale, type Locale } from "./i18n/locale";

const EVENTS = [
  "pipeline://progress",
  "export://progress",
  "editor-analysis://progress",
  "calibrate://progress",
  "assets://progress",
  "library://import",
  "update://progress",
];

export function App() {
  const [locale, setLocale] = useState<Locale | null>(null);
  const [lastEvent, setLastEvent] = useState<string>("");

  useEffect(() => {
    let alive = true;
    settleLocale(() => invoke("get_ui_locale")).then((l) => {
      if (!alive) return;
      setLocale(l);
      document.documentElement.lang = l;
      try {
        localStorage.setItem("vorlane-locale", l);
      } catch {
        /* storage unavailable */
      }
    });
    const offs = EVENTS.map((name) =>
      listen(name, (payload) => setLastEvent(`${name} ${JSON.stringify(payload)}`)),
    );
    return () => {
      alive = false;
      offs.forEach((off) => off());
    };
  }, []);

  return (
    <main className="shell">
      <h1>Vorlane</h1>
      <p>
        Interface language: <span data-testid="locale">{locale ?? "…"}</span>
      </p>
      <p>
        Last event: <span data-testid="last-event">{lastEvent}</span>
      </p>
    </main>
  );
}
