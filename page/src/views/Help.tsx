import { useEffect, useState } from "react";
import { useSearchParams } from "react-router";
import * as api from "../api";
import { Dialog } from "../components/dialog";
import { ExternalLink, PathField } from "../components/files";
import { useLoad } from "../components/hooks";
import { NoticeCard, errorText, useNotices } from "../components/notice";
import { Empty, Field, Page, SkeletonRows } from "../components/ui";
import { formatDate } from "../components/format";
import { useT } from "../i18n";
import { restartTours } from "../storage";
import type { CommandError } from "../transport";

const KINDS = ["bug", "feature", "other"] as const;

export function Help() {
  const { t, lang } = useT();
  const notices = useNotices();
  const [params, setParams] = useSearchParams();
  const [creating, setCreating] = useState<string | null>(params.get("new"));
  const tickets = useLoad(() => api.listSupportTickets(), []);
  const open = params.get("ticket");
  return (
    <Page
      title={t("help.title")}
      actions={
        <>
          <button type="button" className="btn btn-primary" onClick={() => setCreating("bug")} data-testid="new-ticket">
            {t("help.new.button")}
          </button>
          <button
            type="button"
            className="btn btn-ghost"
            onClick={() => {
              restartTours();
              notices.info(t("help.toursRestarted"), "success");
            }}
            data-testid="restart-tours"
          >
            {t("help.restartTours")}
          </button>
        </>
      }
    >
      <div className="split">
        <section>
          <h2 className="h3">{t("help.tickets")}</h2>
          {tickets.error && (
            <NoticeCard notice={{ tone: "error", context: "help.list.context", text: tickets.error.message, support: false, retry: tickets.reload }} />
          )}
          {!tickets.data && !tickets.error && <SkeletonRows rows={3} />}
          {tickets.data && tickets.data.length === 0 && <Empty title={t("help.empty.title")} hint={t("help.empty.hint")} />}
          {tickets.data && tickets.data.length > 0 && (
            <ul className="list" data-testid="tickets">
              {tickets.data.map((tk) => (
                <li key={tk.id} className={`list-row${open === tk.id ? " selected" : ""}`}>
                  <button type="button" className="list-main link-button" onClick={() => setParams({ ticket: tk.id })}>
                    <span className="list-title">
                      {tk.unread && <span className="dot" aria-label={t("help.unread")} />}
                      {tk.subject}
                    </span>
                    <span className="muted small">
                      {t(`help.kinds.${KINDS.includes(tk.kind as (typeof KINDS)[number]) ? tk.kind : "other"}`)} · {tk.status} · {formatDate(tk.last_message_at, lang)}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
        <section>{open && <Thread key={open} ticketId={open} onRead={tickets.reload} />}</section>
      </div>
      {creating && (
        <NewTicket
          initialKind={(KINDS as readonly string[]).includes(creating) ? creating : "bug"}
          onClose={() => {
            setCreating(null);
            if (params.get("new")) setParams({});
          }}
          onCreated={(th) => {
            setCreating(null);
            tickets.reload();
            setParams({ ticket: th.ticket.id });
          }}
        />
      )}
    </Page>
  );
}

function Thread({ ticketId, onRead }: { ticketId: string; onRead: () => void }) {
  const { t, lang } = useT();
  const notices = useNotices();
  const thread = useLoad(() => api.supportThread(ticketId), [ticketId]);
  const [body, setBody] = useState("");
  const [image, setImage] = useState("");
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (thread.data?.ticket.unread) api.markSupportRead(ticketId).then(onRead, () => {});
  }, [thread.data?.ticket.id]); // eslint-disable-line react-hooks/exhaustive-deps
  const send = async () => {
    setBusy(true);
    try {
      thread.setData(await api.postSupportMessage(ticketId, body, image.trim() ? [image.trim()] : []));
      setBody("");
      setImage("");
    } catch (e) {
      notices.fail("help.reply.context", e, send);
    } finally {
      setBusy(false);
    }
  };
  if (thread.error)
    return <NoticeCard notice={{ tone: "error", context: "help.thread.context", text: thread.error.message, support: false, retry: thread.reload }} />;
  if (!thread.data) return <SkeletonRows rows={3} />;
  return (
    <div className="stack" data-testid="thread">
      <h2 className="h3">{thread.data.ticket.subject}</h2>
      <ol className="messages">
        {thread.data.messages.map((m) => (
          <li key={m.id} className={`message message-${m.author_kind === "user" ? "mine" : "theirs"}`}>
            <div className="muted small">
              {m.author_label || m.author_kind} · {formatDate(m.created_at, lang)}
            </div>
            <p className="pre">{m.body}</p>
            {m.attachments.length > 0 && (
              <ul className="row wrap">
                {m.attachments.map((a) => (
                  <li key={a.id}>{a.url ? <ExternalLink href={a.url}>{t("help.image")}</ExternalLink> : t("help.image")}</li>
                ))}
              </ul>
            )}
          </li>
        ))}
      </ol>
      <Field label={t("help.reply.label")}>
        <textarea className="input" rows={4} value={body} onChange={(e) => setBody(e.target.value)} />
      </Field>
      <PathField label={t("help.new.image")} value={image} onChange={setImage} mode="open" />
      <div>
        <button type="button" className="btn btn-primary" disabled={busy || body.trim() === ""} onClick={send}>
          {t("help.reply.send")}
        </button>
      </div>
    </div>
  );
}

function NewTicket({ initialKind, onClose, onCreated }: { initialKind: string; onClose: () => void; onCreated: (t: api.TicketThread) => void }) {
  const { t } = useT();
  const [kind, setKind] = useState(initialKind);
  const [subject, setSubject] = useState("");
  const [body, setBody] = useState("");
  const [diag, setDiag] = useState(true);
  const [images, setImages] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<{ context: string; e: CommandError } | null>(null);
  const [preview, setPreview] = useState<string | null>(null);
  const submit = async () => {
    setBusy(true);
    setError(null);
    try {
      const list = images.split("\n").map((s) => s.trim()).filter(Boolean);
      onCreated(await api.createSupportTicket(kind, subject.trim(), body, kind === "bug" && diag, list));
    } catch (e) {
      setError({ context: "help.new.context", e: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  const showDiagnostics = async () => {
    try {
      setPreview(JSON.stringify(await api.supportDiagnostics(), null, 2));
    } catch (e) {
      setError({ context: "help.diagnostics.context", e: errorText(e) });
    }
  };
  return (
    <Dialog
      wide
      title={t("help.new.title")}
      onClose={onClose}
      actions={
        <>
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            {t("common.cancel")}
          </button>
          <button type="button" className="btn btn-primary" disabled={busy || !subject.trim() || !body.trim()} onClick={submit} data-testid="ticket-send">
            {t("help.new.send")}
          </button>
        </>
      }
    >
      <Field label={t("help.new.kind")}>
        <select className="input" value={kind} onChange={(e) => setKind(e.target.value)}>
          {KINDS.map((k) => (
            <option key={k} value={k}>
              {t(`help.kinds.${k}`)}
            </option>
          ))}
        </select>
      </Field>
      <Field label={t("help.new.subject")}>
        <input className="input" value={subject} onChange={(e) => setSubject(e.target.value)} maxLength={200} />
      </Field>
      <Field label={t("help.new.body")}>
        <textarea className="input" rows={6} value={body} onChange={(e) => setBody(e.target.value)} />
      </Field>
      <Field label={t("help.new.images")} hint={t("help.new.imagesHint")}>
        <textarea className="input mono" rows={2} value={images} onChange={(e) => setImages(e.target.value)} />
      </Field>
      {kind === "bug" && (
        <div className="row">
          <label className="check">
            <input type="checkbox" checked={diag} onChange={(e) => setDiag(e.target.checked)} />
            {t("help.new.diagnostics")}
          </label>
          <button type="button" className="btn btn-ghost btn-small" onClick={showDiagnostics} data-testid="show-diagnostics">
            {t("help.diagnostics.show")}
          </button>
        </div>
      )}
      {preview !== null && <pre className="preview-box">{preview}</pre>}
      {error && <NoticeCard notice={{ tone: "error", context: error.context, text: error.e.message, support: false, retry: submit }} />}
    </Dialog>
  );
}
