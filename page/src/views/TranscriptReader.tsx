import { useMemo, useRef, useState } from "react";
import { Link, useParams } from "react-router";
import * as api from "../api";
import { Dialog } from "../components/dialog";
import { SavePathField, fileNameOf, folderOf, rememberFolder, suggestPath, useSaveTarget } from "../components/files";
import { useLoad, useAction } from "../components/hooks";
import { LoadNotice, NoticeCard, useNotices } from "../components/notice";
import { Field, Page, SkeletonRows } from "../components/ui";
import { formatDuration } from "../components/format";
import { useT } from "../i18n";
import { mediaUrl } from "../transport";

const FORMATS = ["txt", "srt", "vtt", "json"] as const;
type Format = (typeof FORMATS)[number];

const emptyEdits = (): api.TranscriptEdits => ({ speaker_names: {}, segment_speakers: {}, word_edits: {} });

export function TranscriptReader() {
  const { id = "" } = useParams();
  const { t } = useT();
  const notices = useNotices();
  const details = useLoad(() => api.getTranscriptDetails(id), [id]);
  const [edits, setEdits] = useState<api.TranscriptEdits | null>(null);
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [editing, setEditing] = useState<number | null>(null);
  const [exporting, setExporting] = useState(false);
  const player = useRef<HTMLMediaElement>(null);
  const d = details.data;
  const current = edits ?? d?.edits ?? emptyEdits();

  // Word indexes count the words of all segments in order.
  const firstWord = useMemo(() => {
    const out: number[] = [];
    let n = 0;
    for (const s of d?.transcript.segments ?? []) {
      out.push(n);
      n += s.words.length;
    }
    return out;
  }, [d]);

  const speakerIds = useMemo(() => {
    const set = new Set<number>();
    d?.speakers.forEach((s) => s && set.add(s));
    Object.values(current.segment_speakers).forEach((s) => s && set.add(s));
    Object.keys(current.speaker_names).forEach((k) => set.add(Number(k)));
    return [...set].sort((a, b) => a - b);
  }, [d, current]);

  const change = (f: (e: api.TranscriptEdits) => api.TranscriptEdits) => {
    setEdits(f(structuredClone(current)));
    setDirty(true);
  };
  const speakerOf = (i: number) => current.segment_speakers[String(i)] ?? d?.speakers[i] ?? 0;
  const speakerName = (n: number) => current.speaker_names[String(n)] || t("transcripts.reader.speaker", { n });

  const save = async () => {
    setSaving(true);
    try {
      await api.updateTranscriptEdits(id, current);
      setDirty(false);
      notices.info(t("transcripts.reader.saved"), "success");
    } catch (e) {
      notices.fail("transcripts.reader.saveContext", e, save);
    } finally {
      setSaving(false);
    }
  };
  const seek = (ms: number) => {
    if (!player.current || !d) return;
    player.current.currentTime = Math.max(0, (ms + d.offset_ms) / 1000);
    player.current.play().catch(() => {});
  };

  return (
    <Page
      title={d?.video.title ?? t("transcripts.reader.title")}
      actions={
        d && (
          <>
            <button type="button" className="btn btn-primary" disabled={!dirty || saving} onClick={save} data-testid="save-edits">
              {t("transcripts.reader.save")}
            </button>
            <button type="button" className="btn" onClick={() => setExporting(true)} data-testid="export">
              {t("transcripts.export.button")}
            </button>
          </>
        )
      }
    >
      <p>
        <Link to="/transcripts">← {t("transcripts.title")}</Link>
      </p>
      <LoadNotice context="transcripts.reader.loadFailed.context" load={details} />
      {!d && !details.error && <SkeletonRows rows={6} />}
      {d && (
        <div className="reader">
          <div className="reader-side">
            {d.media_path &&
              (d.video.media_kind === "audio" ? (
                <audio ref={player as React.RefObject<HTMLAudioElement>} className="player-audio" src={mediaUrl(d.media_path)} controls preload="metadata" />
              ) : (
                <video ref={player as React.RefObject<HTMLVideoElement>} className="player" src={mediaUrl(d.media_path)} controls preload="metadata" />
              ))}
            {speakerIds.length > 0 && (
              <section className="stack">
                <h2 className="h3">{t("transcripts.reader.speakers")}</h2>
                {speakerIds.map((n) => (
                  <Field key={n} label={t("transcripts.reader.speaker", { n })}>
                    <input
                      className="input"
                      maxLength={60}
                      value={current.speaker_names[String(n)] ?? ""}
                      onChange={(e) =>
                        change((x) => {
                          x.speaker_names[String(n)] = e.target.value;
                          return x;
                        })
                      }
                    />
                  </Field>
                ))}
              </section>
            )}
          </div>
          <ol className="segments" data-testid="segments">
            {d.transcript.segments.map((s, i) => (
              <li key={i} className="segment">
                <div className="segment-head">
                  <button type="button" className="btn btn-ghost btn-small mono" onClick={() => seek(s.start_ms)}>
                    {formatDuration(s.start_ms)}
                  </button>
                  {speakerIds.length > 0 && (
                    <select
                      className="input input-small"
                      aria-label={t("transcripts.reader.assign")}
                      value={speakerOf(i)}
                      onChange={(e) =>
                        change((x) => {
                          x.segment_speakers[String(i)] = Number(e.target.value);
                          return x;
                        })
                      }
                    >
                      <option value={0}>{t("transcripts.reader.noSpeaker")}</option>
                      {speakerIds.map((n) => (
                        <option key={n} value={n}>
                          {speakerName(n)}
                        </option>
                      ))}
                    </select>
                  )}
                </div>
                <p className="segment-text">
                  {s.words.length === 0
                    ? s.text
                    : s.words.map((w, j) => {
                        const k = firstWord[i] + j;
                        const text = (current.word_edits[String(k)] ?? w.word).trim();
                        if (editing === k)
                          return [
                            j > 0 ? " " : null,
                            <WordEditor
                              key={k}
                              initial={text}
                              onDone={(v) => {
                                setEditing(null);
                                if (v !== null && v !== text)
                                  change((x) => {
                                    x.word_edits[String(k)] = v;
                                    return x;
                                  });
                              }}
                            />,
                          ];
                        return [
                          j > 0 ? " " : null,
                          <span
                            key={k}
                            className={`word${current.word_edits[String(k)] !== undefined ? " word-edited" : ""}`}
                            tabIndex={0}
                            role="button"
                            data-testid="word"
                            title={t("transcripts.reader.wordHint")}
                            onClick={() => seek(w.start_ms)}
                            onDoubleClick={() => setEditing(k)}
                            onKeyDown={(e) => {
                              if (e.key === "Enter" || e.key === "F2") {
                                e.preventDefault();
                                setEditing(k);
                              }
                            }}
                          >
                            {text}
                          </span>,
                        ];
                      })}
                </p>
              </li>
            ))}
          </ol>
        </div>
      )}
      {exporting && d && <ExportDialog videoId={id} video={d.video} onClose={() => setExporting(false)} />}
    </Page>
  );
}

function WordEditor({ initial, onDone }: { initial: string; onDone: (v: string | null) => void }) {
  const [v, setV] = useState(initial);
  return (
    <input
      className="input input-word"
      autoFocus
      value={v}
      size={Math.max(3, v.length + 1)}
      data-testid="word-input"
      onChange={(e) => setV(e.target.value)}
      onBlur={() => onDone(v.trim() === "" ? null : v.trim())}
      onKeyDown={(e) => {
        if (e.key === "Enter") onDone(v.trim() === "" ? null : v.trim());
        if (e.key === "Escape") onDone(null);
      }}
    />
  );
}

// Saving starts in the folder saved into last (else the recording's own
// folder), named after the recording; changing the format changes the
// suggested name's extension.
function ExportDialog({ videoId, video, onClose }: { videoId: string; video: api.Video; onClose: () => void }) {
  const { t } = useT();
  const notices = useNotices();
  const [format, setFormat] = useState<Format>("txt");
  const [options, setOptions] = useState({ speakers: true, timestamps: false, align_to_source: false });
  const stem = video.title.replace(/\.[A-Za-z0-9]{1,5}$/, "");
  const sourceFolder = video.source_type === "file" ? folderOf(video.source_path) : null;
  const [dest, setDest] = useState(() => suggestPath(fileNameOf(stem, ".txt"), sourceFolder));
  const chooseFormat = (f: Format) => {
    setDest((d) => (d.endsWith(`.${format}`) ? `${d.slice(0, -format.length)}${f}` : d));
    setFormat(f);
  };
  const name = fileNameOf(stem, `.${format}`);
  const resolved = useSaveTarget(dest, name, `.${format}`);
  const target = resolved.target;
  const [preview, setPreview] = useState<string | null>(null);
  const { busy, error, run } = useAction();
  const showPreview = () =>
    run("transcripts.export.previewContext", async () => setPreview(await api.renderTranscript(videoId, format, options, 4000)));
  const save = () =>
    run("transcripts.export.saveContext", async () => {
      if (target === null) return;
      const written = await api.saveTranscript(videoId, format, options, target);
      rememberFolder(written);
      notices.info(t("transcripts.export.saved", { path: written }), "success");
      onClose();
    });
  return (
    <Dialog
      wide
      title={t("transcripts.export.title")}
      onClose={onClose}
      actions={
        <>
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            {t("common.cancel")}
          </button>
          <button type="button" className="btn" disabled={busy} onClick={showPreview}>
            {t("transcripts.export.preview")}
          </button>
          <button type="button" className="btn btn-primary" disabled={busy || target === null} onClick={save} data-testid="export-save">
            {t("common.save")}
          </button>
        </>
      }
    >
      <div className="row wrap">
        <Field label={t("transcripts.export.format")}>
          <select className="input" value={format} onChange={(e) => chooseFormat(e.target.value as Format)} data-testid="export-format">
            {FORMATS.map((f) => (
              <option key={f} value={f}>
                {t(`transcripts.export.formats.${f}`)}
              </option>
            ))}
          </select>
        </Field>
        {(["speakers", "timestamps", "align_to_source"] as const).map((k) => (
          <label key={k} className="check">
            <input type="checkbox" checked={options[k]} onChange={(e) => setOptions({ ...options, [k]: e.target.checked })} />
            {t(`transcripts.export.options.${k}`)}
          </label>
        ))}
      </div>
      <SavePathField label={t("transcripts.export.dest")} value={dest} onChange={setDest} {...resolved} placeholder={`/…/${name}`} testId="export-path" />
      {error && <NoticeCard notice={{ tone: "error", context: error.context, text: error.e.message, support: error.e.support }} />}
      {preview !== null && (
        <pre className="preview-box" data-testid="export-preview">
          {preview}
        </pre>
      )}
    </Dialog>
  );
}
