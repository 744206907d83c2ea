import { Empty, Page } from "../components/ui";
import { useT } from "../i18n";

// A view whose own work lands later: keeps its place in the navigation.
export function Placeholder({ title }: { title: string }) {
  const { t } = useT();
  return (
    <Page title={t(title)}>
      <Empty title={t("common.notYet")} />
    </Page>
  );
}
