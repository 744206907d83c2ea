// Choosing files and folders: in the window a GTK dialog of the core
// ("pick_path"); in serve mode (no native dialogs) the user types the path.
// Links leave the page only through the core's opener, for http, https and
// mailto.
import { useId, useState, type ReactNode } from "react";
import { openUrl, pickPath } from "../api";
import { useT } from "../i18n";
import { useNotices } from "./notice";
import { KEYS, readKey, writeKey } from "../storage";
import { Field, Tabs } from "./ui";

export function inWindow(): boolean {
  return Boolean(window.webkit?.messageHandlers?.vorlane);
}

export function PathField({
  label,
  value,
  onChange,
  mode,
  placeholder,
  hint,
  testId,
}: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  mode: "open" | "save" | "folder";
  placeholder?: string;
  /** what the field needs, under it (also its description) */
  hint?: string;
  testId?: string;
}) {
  const hintId = useId();
  const { t } = useT();
  const notices = useNotices();
  const browse = async () => {
    try {
      const p = await pickPath(mode, label);
      if (p) onChange(p);
    } catch (e) {
      notices.fail("common.pickPathContext", e, browse);
    }
  };
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <span className="field-row">
        <input
          className="input"
          value={value}
          onChange={(e) => onChange(e.target.value)}
          placeholder={placeholder ?? t(mode === "folder" ? "common.folderPlaceholder" : "common.pathPlaceholder")}
          spellCheck={false}
          aria-describedby={hint ? hintId : undefined}
          data-testid={testId}
        />
        {inWindow() && (
          <button type="button" className="btn" onClick={browse}>
            {t("common.browse")}
          </button>
        )}
      </span>
      {hint && (
        <span className="field-hint muted small" id={hintId} data-testid={testId ? `${testId}-hint` : undefined}>
          {hint}
        </span>
      )}
    </label>
  );
}

// Where the user saved last: a save dialog starts there with a suggested
// name, as desktop programs do, instead of an empty field.

/** The folder a path is in; "" when it names none. */
export function folderOf(path: string): string {
  const cut = path.replace(/\/+$/, "").lastIndexOf("/");
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? "/" : "";
}

/** Keeps the folder of a path just saved to (or a folder saved into) for the next suggestion. */
export function rememberFolder(path: string, isFolder = false): void {
  const folder = isFolder ? path.replace(/(.)\/+$/, "$1") : folderOf(path);
  if (folder.startsWith("/")) writeKey(KEYS.lastFolder, folder);
}

/** The folder saved into last, else `fallback` (say, the folder of the video's own file). */
export function suggestFolder(fallback?: string | null): string {
  const last = readKey(KEYS.lastFolder);
  return last && last.startsWith("/") ? last : fallback && fallback.startsWith("/") ? fallback : "";
}

/**
 * A file name made from a title: no slashes or control characters, no
 * leading dots or blanks, at most 100 characters before `ext`; "clip" when nothing
 * is left.
 */
export function fileNameOf(title: string, ext: string): string {
  const base = [...title.replace(/[\u0000-\u001f\u007f/\\]+/g, " ").replace(/\s+/g, " ").replace(/^[.\s]+/, "")].slice(0, 100).join("").trim();
  return `${base || "clip"}${ext}`;
}

/** A full path to suggest for saving `name`; "" when no folder is known. */
export function suggestPath(name: string, fallbackFolder?: string | null): string {
  const folder = suggestFolder(fallbackFolder);
  return folder ? `${folder === "/" ? "" : folder}/${name}` : "";
}

/**
 * The file a save field names: a whole path as typed, or a folder (ending
 * in "/") with `name` added; null while the value is not a whole path yet.
 */
export function saveTarget(value: string, name: string): string | null {
  const v = value.trim();
  if (!v.startsWith("/") || /[\u0000-\u001f]/.test(v)) return null;
  return v.endsWith("/") ? `${v}${name}` : v;
}

export function safeLink(url: string): boolean {
  try {
    const u = new URL(url);
    return u.protocol === "http:" || u.protocol === "https:" || u.protocol === "mailto:";
  } catch {
    return false;
  }
}

export function ExternalLink({ href, children }: { href: string; children: ReactNode }) {
  const notices = useNotices();
  const [busy, setBusy] = useState(false);
  if (!safeLink(href)) return <span>{children}</span>;
  const open = async (e: React.MouseEvent) => {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    try {
      await openUrl(href);
    } catch (err) {
      notices.fail("common.openLinkContext", err);
    } finally {
      setBusy(false);
    }
  };
  return (
    <a href={href} onClick={open} rel="noreferrer noopener">
      {children}
    </a>
  );
}

// A media source chosen from a file or a link, on two tabs.
export function FileOrLink({
  labels,
  mode,
  onMode,
  path,
  onPath,
  url,
  onUrl,
  pathTestId,
}: {
  labels: { source: string; fromFile: string; fromLink: string; file: string; link: string };
  mode: "file" | "url";
  onMode: (m: "file" | "url") => void;
  path: string;
  onPath: (p: string) => void;
  url: string;
  onUrl: (u: string) => void;
  pathTestId: string;
}) {
  return (
    <>
      <Tabs
        label={labels.source}
        tabs={[
          { key: "file", label: labels.fromFile },
          { key: "url", label: labels.fromLink },
        ]}
        active={mode}
        onChange={onMode}
      />
      {mode === "file" ? (
        <PathField label={labels.file} value={path} onChange={onPath} mode="open" testId={pathTestId} />
      ) : (
        <Field label={labels.link}>
          <input className="input" type="url" value={url} onChange={(e) => onUrl(e.target.value)} placeholder="https://" />
        </Field>
      )}
    </>
  );
}
