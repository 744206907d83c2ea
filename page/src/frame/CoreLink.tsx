// Whether the core answers the page, and the one notice that says what to do
// when it does not: shown above the views and above the set-up steps alike.
import { useEffect, useState } from "react";
import { useT } from "../i18n";
import { linkState, watchLink, type LinkState } from "../transport";

/** The core's link as it changes (always "connected" in the window). */
export function useLink(): LinkState {
  const [state, setState] = useState<LinkState>(linkState());
  useEffect(() => {
    setState(linkState());
    return watchLink(setState);
  }, []);
  return state;
}

export function CoreLinkBanner() {
  const { t } = useT();
  const link = useLink();
  if (link === "connected") return null;
  return (
    <div className="banner banner-warn" role="alert" data-testid="core-lost" data-state={link}>
      {t(`shell.link.${link}`)}
    </div>
  );
}
