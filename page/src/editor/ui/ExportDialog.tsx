// Export: the render plan built from the editor's state, a destination
// (the window's save dialog, or a typed path in serve mode), the quality,
// the progress of "export://progress", and cancelling.
import { useEffect, useState } from "react";
import * as api from "../../api";
import { Dialog } from "../../components/dialog";
import { SavePathField, fileNameOf, rememberFolder, suggestPath, useSaveTarget } from "../../components/files";
import { useEvent } from "../../components/hooks";
import { NoticeCard, errorText } from "../../components/notice";
import { Field, Progress } from "../../components/ui";
import { useT } from "../../i18n";
import type { CommandError } from "../../transport";
import type { ExportProgress } from "../model/analysis";
import type { RenderPlan } from "../model/types";


type Phase =
  | { kind: "form" }
  | { kind: "running"; stage: string; fraction: number }
  | { kind: "done"; path: string; quality: string | null }
  | { kind: "failed"; error: CommandError }
  | { kind: "cancelled" };

export function ExportDialog({ clipId, fullHdOffered, sourceFolder, buildPlan, onExported, onClose }: {
  clipId: string;
  fullHdOffered: boolean;
  /** the folder of the video's own file, where a first export goes */
  sourceFolder?: string | null;
  /** the plan of the state as it is now */
  buildPlan: () => RenderPlan;
  /** the export the dialog started completed */
  onExported?: () => void;
  onClose: () => void;
}) {
  const { t } = useT();
  const [path, setPath] = useState("");
  const [quality, setQuality] = useState<"hd" | "full_hd">("hd");
  const [phase, setPhase] = useState<Phase>({ kind: "form" });
  const [target, setTarget] = useState("");
  // The clip's title as the file's name, in the folder saved into last (else
  // the video's own folder). Without either the field stays empty under a
  // plain example, and says what it needs.
  const [name, setName] = useState("clip.mp4");
  useEffect(() => {
    let live = true;
    const suggest = (n: string) => {
      if (!live) return;
      setName(n);
      setPath((p) => p || suggestPath(n, sourceFolder));
    };
    api.getClip(clipId).then(
      (c) => suggest(fileNameOf(c.title, ".mp4")),
      () => suggest("clip.mp4"),
    );
    return () => {
      live = false;
    };
  }, [clipId, sourceFolder]);
  // The file the export writes: a folder typed (with or without a closing
  // "/") gets the suggested name, a name without an extension gets ".mp4".
  const resolved = useSaveTarget(path, name, ".mp4");
  const dest = resolved.target;

  useEvent<ExportProgress>("export://progress", (p) => {
    if (p.clip_id !== clipId) return;
    if (p.status === "running") setPhase({ kind: "running", stage: p.stage, fraction: p.fraction });
    else if (p.status === "completed") {
      rememberFolder(target);
      if (phase.kind === "running") onExported?.(); // the end of the export this dialog started
      setPhase({ kind: "done", path: target, quality: p.quality ?? null });
    }
    else if (p.status === "cancelled") setPhase({ kind: "cancelled" });
    else if (p.status === "failed") setPhase({ kind: "failed", error: p.error ?? { message: t("editor.export.failed"), support: true } });
  });

  const start = async () => {
    if (!dest) return;
    setTarget(dest);
    setPhase({ kind: "running", stage: "preparing", fraction: 0 });
    try {
      await api.exportClip(clipId, dest, buildPlan(), quality);
    } catch (e) {
      setPhase({ kind: "failed", error: errorText(e) });
    }
  };
  const cancel = async () => {
    try {
      await api.cancelExport(clipId);
    } catch (e) {
      setPhase({ kind: "failed", error: errorText(e) });
    }
  };

  const running = phase.kind === "running";
  return (
    <Dialog
      title={t("editor.export.title")}
      onClose={() => !running && onClose()}
      actions={
        running ? (
          <button type="button" className="btn" onClick={cancel} data-testid="export-cancel">
            {t("editor.export.cancel")}
          </button>
        ) : (
          <>
            <button type="button" className="btn btn-ghost" onClick={onClose}>
              {t(phase.kind === "done" ? "editor.export.close" : "common.cancel")}
            </button>
            {phase.kind !== "done" && (
              <button type="button" className="btn btn-primary" disabled={dest === null} onClick={start} data-testid="export-start">
                {t("editor.export.start")}
              </button>
            )}
          </>
        )
      }
    >
      <div className="stack" data-testid="export-dialog">
        <SavePathField
          label={t("editor.export.path")}
          value={path}
          onChange={setPath}
          {...resolved}
          placeholder={t("editor.export.pathExample", { name })}
          needed={t("editor.export.pathNeeded", { name })}
          testId="export-path"
        />
        <Field label={t("editor.export.quality")}>
          <select className="input" value={quality} onChange={(e) => setQuality(e.target.value as "hd" | "full_hd")} disabled={running} data-testid="export-quality">
            <option value="hd">{t("editor.export.hd")}</option>
            {fullHdOffered && <option value="full_hd">{t("editor.export.fullHd")}</option>}
          </select>
        </Field>
        {running && <Progress value={phase.fraction} label={t(`editor.export.stage.${["preparing", "fetching", "rendering"].includes(phase.stage) ? phase.stage : "rendering"}`)} />}
        {phase.kind === "done" && (
          <div data-testid="export-done">
            <NoticeCard notice={{ tone: "success", text: t(phase.quality === "full_hd" ? "editor.export.doneFullHd" : "editor.export.done", { path: phase.path }) }} />
          </div>
        )}
        {phase.kind === "cancelled" && <NoticeCard notice={{ tone: "info", text: t("editor.export.cancelled") }} />}
        {phase.kind === "failed" && (
          <NoticeCard notice={{ tone: "error", context: "editor.export.context", text: phase.error.message, support: phase.error.support, retry: dest ? start : undefined }} />
        )}
      </div>
    </Dialog>
  );
}
