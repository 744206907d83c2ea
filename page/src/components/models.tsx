// The language models as the user reads them: each catalogue entry's name
// and description from the page's catalogues, in the interface language,
// and the one list of choices that the set-up, Settings and Get Clips show.
import type { ReactNode } from "react";
import type * as api from "../api";
import { useT, type T } from "../i18n";

// The page's words for the core's fixed model list, by the entry's id.
const MODEL_TEXTS: Record<string, { label: string; blurb: string }> = {
  "qwen3.5-9b": { label: "models.entry.builtIn.label", blurb: "models.entry.builtIn.blurb" },
  "openai-sol": { label: "models.entry.sol.label", blurb: "models.entry.sol.blurb" },
  "openai-terra": { label: "models.entry.terra.label", blurb: "models.entry.terra.blurb" },
  "openai-luna": { label: "models.entry.luna.label", blurb: "models.entry.luna.blurb" },
};

/** A model's name and description; an entry this page does not know keeps the core's words. */
export function modelText(m: { id: string; label?: string; blurb?: string }, t: T): { label: string; blurb: string } {
  const keys = MODEL_TEXTS[m.id];
  if (keys) return { label: t(keys.label), blurb: t(keys.blurb) };
  return { label: m.label ?? m.id, blurb: m.blurb ?? "" };
}

/** A model's name from its id alone (a run's stored settings); the id itself when unknown. */
export function modelName(id: string, t: T): string {
  return modelText({ id }, t).label;
}

/** The models as radio cards; `extra` adds a line under a card (a cost). */
export function ModelChoices({
  models,
  chosen,
  onChoose,
  name,
  compact,
  extra,
}: {
  models: api.LlmModelInfo[];
  chosen: (m: api.LlmModelInfo) => boolean;
  onChoose: (m: api.LlmModelInfo) => void;
  name: string;
  compact?: boolean;
  extra?: (m: api.LlmModelInfo) => ReactNode;
}) {
  const { t } = useT();
  return (
    <div role="radiogroup" className={`choice-list${compact ? " compact" : ""}`} aria-label={t("models.choose")}>
      {models.map((m) => {
        const active = chosen(m);
        const text = modelText(m, t);
        const more = extra?.(m);
        return (
          <label key={m.id} className={`choice${active ? " choice-active" : ""}`}>
            <input type="radio" name={name} value={m.id} checked={active} onChange={() => onChoose(m)} />
            <span>
              <strong>{text.label}</strong>
              <span className="choice-note block">{text.blurb}</span>
              {more && <span className="choice-note block small">{more}</span>}
            </span>
          </label>
        );
      })}
    </div>
  );
}
