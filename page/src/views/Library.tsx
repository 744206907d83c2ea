import { useState } from "react";
import { useSearchParams } from "react-router";
import * as api from "../api";
import { loadLibraryFonts } from "../components/fonts";
import { watermarkName } from "../components/names";
import { ConfirmDialog, Dialog } from "../components/dialog";
import { ExternalLink, FileOrLink, PathField } from "../components/files";
import { newRequestId, useEvent, useLoad } from "../components/hooks";
import { NoticeCard, errorText, useNotices } from "../components/notice";
import { Empty, Field, Page, Pager, Progress, SkeletonRows, Tabs, useDebounced } from "../components/ui";
import { formatDuration } from "../components/format";
import { useOnline } from "../frame/online";
import { useT } from "../i18n";
import { mediaUrl } from "../transport";
import type { CommandError } from "../transport";

const TABS = ["images", "songs", "footage", "sfx", "fonts", "watermarks"] as const;
type Tab = (typeof TABS)[number];
const KIND: Record<string, api.AssetKind> = { images: "image", songs: "song", footage: "footage", sfx: "sfx" };
const TAB_OF: Record<api.AssetKind, Tab> = { image: "images", song: "songs", footage: "footage", sfx: "sfx" };
const PAGE = 24;

export function Library() {
  const { t } = useT();
  const [params, setParams] = useSearchParams();
  const tab = (TABS as readonly string[]).includes(params.get("tab") ?? "") ? (params.get("tab") as Tab) : "images";
  return (
    <Page title={t("library.title")}>
      <Tabs label={t("library.title")} tabs={TABS.map((k) => ({ key: k, label: t(`library.tabs.${k}`) }))} active={tab} onChange={(k) => setParams({ tab: k })} />
      <div className="tab-panel">
        {tab === "fonts" ? <Fonts /> : tab === "watermarks" ? <Watermarks /> : <Assets key={tab} kind={KIND[tab]} />}
      </div>
    </Page>
  );
}

function Assets({ kind }: { kind: api.AssetKind }) {
  const { t } = useT();
  const notices = useNotices();
  const [query, setQuery] = useState("");
  const q = useDebounced(query, 250);
  const [tags, setTags] = useState<string[]>([]);
  const [offset, setOffset] = useState(0);
  const [editing, setEditing] = useState<api.Asset | null>(null);
  const [deleting, setDeleting] = useState<api.Asset | null>(null);
  const [importing, setImporting] = useState(false);
  const allTags = useLoad(() => api.assetTags(kind), [kind]);
  // One more than a page tells whether a next page exists.
  const list = useLoad(() => api.listAssetsPage(kind, offset, PAGE + 1, q, tags), [kind, offset, q, tags.join("\u0000")]);
  const rows = list.data?.slice(0, PAGE) ?? null;
  const total = list.data ? offset + list.data.length : 0;

  const remove = async (a: api.Asset) => {
    try {
      await api.deleteAsset(a.id);
      setDeleting(null);
      list.reload();
      allTags.reload();
    } catch (e) {
      setDeleting(null);
      notices.fail("library.delete.context", e, () => remove(a));
    }
  };
  const toggleTag = (tag: string) => {
    setOffset(0);
    setTags((ts) => (ts.includes(tag) ? ts.filter((x) => x !== tag) : [...ts, tag]));
  };
  return (
    <div className="stack">
      <div className="row wrap">
        <input
          className="input search"
          type="search"
          value={query}
          placeholder={t("library.search")}
          aria-label={t("library.search")}
          onChange={(e) => {
            setQuery(e.target.value);
            setOffset(0);
          }}
        />
        <button type="button" className="btn btn-primary" onClick={() => setImporting(true)} data-testid="library-import">
          {t("library.import.button")}
        </button>
      </div>
      {allTags.data && allTags.data.length > 0 && (
        <div className="chips" role="group" aria-label={t("library.tags")}>
          {allTags.data.map((tag) => (
            <button key={tag} type="button" className={`chip${tags.includes(tag) ? " chip-active" : ""}`} aria-pressed={tags.includes(tag)} onClick={() => toggleTag(tag)}>
              {tag}
            </button>
          ))}
        </div>
      )}
      {list.error && <NoticeCard notice={{ tone: "error", context: "library.loadContext", text: list.error.message, support: list.error.support, retry: list.reload }} />}
      {!rows && !list.error && <SkeletonRows />}
      {rows && rows.length === 0 && <Empty title={t("library.empty.title")} hint={t("library.empty.hint")} />}
      {rows && rows.length > 0 && (
        <ul className="grid" data-testid="assets">
          {rows.map((a) => (
            <li key={a.id} className="tile">
              <AssetPreview asset={a} />
              <div className="tile-body">
                <span className="list-title">{a.name}</span>
                {a.duration_ms !== null && <span className="muted small">{formatDuration(a.duration_ms)}</span>}
                {a.description && <span className="muted small">{a.description}</span>}
                {a.tags.length > 0 && <span className="muted small">{a.tags.join(", ")}</span>}
                {a.source_url && (
                  <span className="small">
                    <ExternalLink href={a.source_url}>{t("library.source")}</ExternalLink>
                  </span>
                )}
              </div>
              <div className="row">
                <button type="button" className="btn btn-ghost btn-small" onClick={() => setEditing(a)}>
                  {t("common.edit")}
                </button>
                <button type="button" className="btn btn-ghost btn-small" onClick={() => setDeleting(a)}>
                  {t("common.delete")}
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
      {list.data && <Pager offset={offset} limit={PAGE} total={total} onPage={setOffset} />}
      {importing && (
        <ImportDialog
          kind={kind}
          onClose={() => setImporting(false)}
          onDone={() => {
            setImporting(false);
            list.reload();
            allTags.reload();
          }}
        />
      )}
      {editing && (
        <EditDialog
          asset={editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            list.reload();
            allTags.reload();
          }}
        />
      )}
      {deleting && (
        <ConfirmDialog
          title={t("library.delete.title")}
          message={t("library.delete.message", { name: deleting.name })}
          confirmLabel={t("common.delete")}
          danger
          onCancel={() => setDeleting(null)}
          onConfirm={() => remove(deleting)}
        />
      )}
    </div>
  );
}

function AssetPreview({ asset }: { asset: api.Asset }) {
  if (asset.kind === "image") return <img className="tile-media" src={mediaUrl(asset.path)} alt="" loading="lazy" />;
  if (asset.kind === "footage") return <video className="tile-media" src={mediaUrl(asset.path)} preload="metadata" muted />;
  return <audio className="tile-audio" src={mediaUrl(asset.path)} controls preload="none" />;
}

interface ImportProgress {
  request_id: string;
  stage: string;
  fraction: number | null;
  status: string;
}

function ImportDialog({ kind, onClose, onDone }: { kind: api.AssetKind; onClose: () => void; onDone: () => void }) {
  const { t } = useT();
  const online = useOnline();
  const [mode, setMode] = useState<"file" | "url">("file");
  const [path, setPath] = useState("");
  const [url, setUrl] = useState("");
  const [trim, setTrim] = useState(false);
  const [start, setStart] = useState("0");
  const [end, setEnd] = useState("30");
  const [muted, setMuted] = useState(false);
  const [busy, setBusy] = useState(false);
  const [requestId, setRequestId] = useState("");
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const [error, setError] = useState<{ context: string; e: CommandError } | null>(null);
  useEvent<ImportProgress>("library://import", (p) => {
    if (p.request_id === requestId) setProgress(p);
  });
  const timed = kind !== "image";
  const run = async () => {
    setBusy(true);
    setError(null);
    const id = newRequestId();
    setRequestId(id);
    setProgress(null);
    let context = "library.import.context";
    try {
      let source: Record<string, unknown>;
      if (mode === "file") source = { type: "file", path: path.trim() };
      else {
        if (!online) throw { message: t("shell.offlineRefused"), support: false };
        context = "library.import.probeContext";
        const meta = await api.probeUrl(url.trim());
        source = { type: "url", url: url.trim(), title: String(meta.title ?? url.trim()), duration_secs: Number(meta.duration_secs ?? 0) };
        context = "library.import.context";
      }
      const range = timed && trim ? { start: Number(start), end: Number(end) } : null;
      await api.importAssetFromSource(kind, source, range, timed && muted, id);
      onDone();
    } catch (e) {
      setError({ context, e: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      title={t("library.import.title", { kind: t(`library.tabs.${TAB_OF[kind]}`) })}
      onClose={onClose}
      actions={
        <>
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            {t("common.cancel")}
          </button>
          <button type="button" className="btn btn-primary" disabled={busy || (mode === "file" ? !path.trim() : !url.trim())} onClick={run} data-testid="import-start">
            {t("library.import.start")}
          </button>
        </>
      }
    >
      <FileOrLink
        labels={{
          source: t("library.import.source"),
          fromFile: t("library.import.fromFile"),
          fromLink: t("library.import.fromLink"),
          file: t("library.import.file"),
          link: t("library.import.link"),
        }}
        mode={mode} onMode={setMode} path={path} onPath={setPath} url={url} onUrl={setUrl} pathTestId="import-path" />
      {timed && (
        <>
          <label className="check">
            <input type="checkbox" checked={trim} onChange={(e) => setTrim(e.target.checked)} />
            {t("library.import.trim")}
          </label>
          {trim && (
            <div className="row">
              <Field label={t("library.import.start_s")}>
                <input className="input" type="number" min={0} step={0.1} value={start} onChange={(e) => setStart(e.target.value)} />
              </Field>
              <Field label={t("library.import.end_s")}>
                <input className="input" type="number" min={0} step={0.1} value={end} onChange={(e) => setEnd(e.target.value)} />
              </Field>
            </div>
          )}
          {kind === "footage" && (
            <label className="check">
              <input type="checkbox" checked={muted} onChange={(e) => setMuted(e.target.checked)} />
              {t("library.import.muted")}
            </label>
          )}
        </>
      )}
      {busy && <Progress value={progress?.fraction ?? null} label={progress ? t("library.import.stage", { stage: progress.stage }) : undefined} />}
      {error && <NoticeCard notice={{ tone: "error", context: error.context, text: error.e.message, support: error.e.support, retry: run }} />}
    </Dialog>
  );
}

function EditDialog({ asset, onClose, onSaved }: { asset: api.Asset; onClose: () => void; onSaved: () => void }) {
  const { t } = useT();
  const [name, setName] = useState(asset.name);
  const [description, setDescription] = useState(asset.description);
  const [tags, setTags] = useState(asset.tags.join(", "));
  const [error, setError] = useState<CommandError | null>(null);
  const save = async () => {
    try {
      const list = tags.split(",").map((s) => s.trim()).filter(Boolean);
      await api.updateAsset(asset.id, name.trim(), description, list);
      onSaved();
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <Dialog
      title={t("library.edit.title")}
      onClose={onClose}
      actions={
        <>
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            {t("common.cancel")}
          </button>
          <button type="button" className="btn btn-primary" onClick={save} disabled={name.trim() === ""}>
            {t("common.save")}
          </button>
        </>
      }
    >
      <Field label={t("library.edit.name")}>
        <input className="input" value={name} onChange={(e) => setName(e.target.value)} />
      </Field>
      <Field label={t("library.edit.description")}>
        <textarea className="input" rows={3} value={description} onChange={(e) => setDescription(e.target.value)} />
      </Field>
      <Field label={t("library.edit.tags")} hint={t("library.edit.tagsHint")}>
        <input className="input" value={tags} onChange={(e) => setTags(e.target.value)} />
      </Field>
      {error && <NoticeCard notice={{ tone: "error", context: "library.edit.context", text: error.message, support: error.support, retry: save }} />}
    </Dialog>
  );
}

// Fonts and watermarks: a list of files the user added, each removable.
function FileShelf<T>({
  load,
  add,
  remove,
  label,
  keyOf,
  render,
  removable,
  ns,
}: {
  load: () => Promise<T[]>;
  add: (path: string) => Promise<unknown>;
  remove: (item: T) => Promise<unknown>;
  label: (item: T) => string;
  keyOf: (item: T) => string;
  render: (item: T, index: number) => React.ReactNode;
  removable: (item: T) => boolean;
  ns: "fonts" | "watermarks";
}) {
  const { t } = useT();
  const notices = useNotices();
  const list = useLoad(load, []);
  const [path, setPath] = useState("");
  const [busy, setBusy] = useState(false);
  const [deleting, setDeleting] = useState<T | null>(null);
  const addIt = async () => {
    setBusy(true);
    try {
      await add(path.trim());
      setPath("");
      list.reload();
    } catch (e) {
      notices.fail(`library.${ns}.addContext`, e, addIt);
    } finally {
      setBusy(false);
    }
  };
  const removeIt = async (item: T) => {
    try {
      await remove(item);
      setDeleting(null);
      list.reload();
    } catch (e) {
      setDeleting(null);
      notices.fail(`library.${ns}.deleteContext`, e, () => removeIt(item));
    }
  };
  return (
    <div className="stack">
      <div className="row end">
        <PathField label={t(`library.${ns}.file`)} value={path} onChange={setPath} mode="open" />
        <button type="button" className="btn btn-primary" disabled={busy || !path.trim()} onClick={addIt}>
          {t(`library.${ns}.add`)}
        </button>
      </div>
      {list.error && <NoticeCard notice={{ tone: "error", context: `library.${ns}.loadContext`, text: list.error.message, support: list.error.support, retry: list.reload }} />}
      {!list.data && !list.error && <SkeletonRows rows={3} />}
      {list.data && list.data.length === 0 && <Empty title={t(`library.${ns}.empty`)} />}
      {list.data && list.data.length > 0 && (
        <ul className="list" data-testid={ns}>
          {list.data.map((item, index) => (
            <li key={keyOf(item)} className="list-row">
              <div className="list-main">{render(item, index)}</div>
              {removable(item) && (
                <button type="button" className="btn btn-ghost btn-small" onClick={() => setDeleting(item)}>
                  {t("common.delete")}
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {deleting && (
        <ConfirmDialog
          title={t(`library.${ns}.deleteTitle`)}
          message={t("library.delete.message", { name: label(deleting) })}
          confirmLabel={t("common.delete")}
          danger
          onCancel={() => setDeleting(null)}
          onConfirm={() => removeIt(deleting)}
        />
      )}
    </div>
  );
}

function Fonts() {
  const { t } = useT();
  return (
    <FileShelf<api.FontInfo>
      ns="fonts"
      load={api.listFonts}
      add={(p) => api.saveFont(p).then((r) => (void loadLibraryFonts(), r))}
      remove={(f) => api.deleteFont(f.family)}
      label={(f) => f.family}
      keyOf={(f) => f.family + f.path}
      removable={(f) => !f.is_builtin}
      render={(f) => (
        <>
          <span className="list-title">{f.family}</span>
          <span className="muted small">{f.is_builtin ? t("library.fonts.builtin") : t("library.fonts.yours")}</span>
        </>
      )}
    />
  );
}

function Watermarks() {
  const { t } = useT();
  return (
    <FileShelf<string>
      ns="watermarks"
      load={api.listWatermarks}
      add={api.saveWatermark}
      remove={(p) => api.deleteWatermark(p)}
      label={(p) => watermarkName(p, t)}
      keyOf={(p) => p}
      removable={() => true}
      render={(p, i) => (
        <span className="row">
          <img src={mediaUrl(p)} alt="" className="thumb" />
          <span className="list-title">{watermarkName(p, t, i)}</span>
        </span>
      )}
    />
  );
}
