// Guided tours: a short card of steps the first time a view is opened.
// Seen tours are kept in "vorlane-tutorials"; Help can restart them.
import { useEffect, useState } from "react";
import { useT } from "../i18n";
import { markTourSeen, toursSeen } from "../storage";
import { tourFor } from "../views/registry";

export function Tour({ path }: { path: string }) {
  const { t } = useT();
  const tour = tourFor(path);
  const [step, setStep] = useState(0);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    setStep(0);
    setOpen(Boolean(tour && !toursSeen()[tour.id]));
  }, [tour?.id]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!tour || !open) return null;
  const close = () => {
    markTourSeen(tour.id);
    setOpen(false);
  };
  const last = step >= tour.steps - 1;
  return (
    <aside className="tour" role="dialog" aria-label={t("shell.tour.label")} data-testid="tour" onKeyDown={(e) => e.key === "Escape" && close()}>
      <p className="muted small">{t("shell.tour.step", { step: step + 1, steps: tour.steps })}</p>
      <p>{t(`shell.tour.${tour.id}.${step + 1}`)}</p>
      <div className="row">
        <button type="button" className="btn btn-ghost btn-small" onClick={close}>
          {t("shell.tour.skip")}
        </button>
        <button type="button" className="btn btn-small btn-primary" onClick={() => (last ? close() : setStep(step + 1))}>
          {last ? t("shell.tour.done") : t("shell.tour.next")}
        </button>
      </div>
    </aside>
  );
}
