import { useState } from "react";
import { Link } from "react-router";
import * as api from "../api";
import { ConfirmDialog } from "../components/dialog";
import { useLoad } from "../components/hooks";
import { VideoStill } from "../components/media";
import { NoticeCard, useNotices } from "../components/notice";
import { Empty, Page, Pager, SkeletonRows } from "../components/ui";
import { formatDate, formatDuration } from "../components/format";
import { useT } from "../i18n";

const PAGE = 20;

export function Videos() {
  const { t, lang } = useT();
  const notices = useNotices();
  const [offset, setOffset] = useState(0);
  const [confirm, setConfirm] = useState<api.Video | null>(null);
  const [busy, setBusy] = useState(false);
  const list = useLoad(async () => {
    const [rows, total] = await Promise.all([api.listVideos(offset, PAGE), api.countVideos()]);
    return { rows, total };
  }, [offset]);

  const remove = async (v: api.Video) => {
    setBusy(true);
    try {
      await api.deleteVideo(v.id);
      setConfirm(null);
      notices.info(t("videos.delete.done", { title: v.title }), "success");
      if (list.data && list.data.rows.length === 1 && offset > 0) setOffset(Math.max(0, offset - PAGE));
      else list.reload();
    } catch (e) {
      setConfirm(null);
      notices.fail("videos.delete.context", e, () => remove(v));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Page
      title={t("videos.title")}
      actions={
        <Link className="btn btn-primary" to="/get-clips">
          {t("videos.getClips")}
        </Link>
      }
    >
      {list.data && <p className="muted" data-testid="videos-count">{t("videos.list.count", { count: list.data.total })}</p>}
      {list.error && (
        <NoticeCard notice={{ tone: "error", context: "videos.list.loadFailed.context", text: list.error.message, support: list.error.support, retry: list.reload }} />
      )}
      {!list.data && !list.error && <SkeletonRows />}
      {list.data && list.data.rows.length === 0 && (
        <Empty title={t("videos.empty.title")} hint={t("videos.empty.hint")} action={<Link className="btn" to="/get-clips">{t("videos.getClips")}</Link>} />
      )}
      {list.data && list.data.rows.length > 0 && (
        <ul className="list" data-testid="videos-list">
          {list.data.rows.map((s) => (
            <li key={s.video.id} className="list-row">
              <VideoStill video={s.video} className="list-thumb" />
              <Link to={`/videos/${s.video.id}`} className="list-main">
                <span className="list-title">{s.video.title}</span>
                <span className="muted small">
                  {formatDuration((s.video.duration_secs ?? 0) * 1000)} · {t("videos.list.clips", { count: s.clip_count })} ·{" "}
                  {formatDate(s.video.created_at, lang)}
                </span>
              </Link>
              {s.status && <span className={`badge badge-${s.status}`}>{t(`videos.status.${s.status}`)}</span>}
              <button type="button" className="btn btn-ghost btn-small" onClick={() => setConfirm(s.video)} aria-label={t("videos.delete.label", { title: s.video.title })}>
                {t("common.delete")}
              </button>
            </li>
          ))}
        </ul>
      )}
      {list.data && <Pager offset={offset} limit={PAGE} total={list.data.total} onPage={setOffset} />}
      {confirm && (
        <ConfirmDialog
          title={t("videos.delete.title")}
          message={t("videos.delete.message", { title: confirm.title })}
          confirmLabel={t("common.delete")}
          danger
          busy={busy}
          onCancel={() => setConfirm(null)}
          onConfirm={() => remove(confirm)}
        />
      )}
    </Page>
  );
}
