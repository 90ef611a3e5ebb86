// The preferences dialog: a page list with a search over the settings catalogue, the catalogue's pages, the
// theme studio, the shortcut editor, the desktop integration and the About page. Every control writes
// through the preferences provider at once; the dialog holds only its search and its editors' state.

import { Button, CloseButton, Modal, NavLink, Stack, Text, TextInput } from "@mantine/core";
import { useMemo, useState } from "react";
import { appFacts } from "../bridge/ipc";
import { usePrefs } from "../prefs/PrefsProvider";
import { ThemeStudio } from "../theme/ThemeStudio";
import { AboutPage } from "./AboutPage";
import {
  buildCatalogue,
  filterCatalogue,
  integrationMatches,
  matchingPages,
  PAGES,
  searchWords,
  type PageId,
  type Section,
} from "./catalogue";
import { IntegrationSection } from "./IntegrationSection";
import { SectionCard } from "./SettingRow";
import { ShortcutEditor } from "./ShortcutEditor";

export interface PreferencesDialogProps {
  opened: boolean;
  onClose: () => void;
  page: PageId;
  onPage: (page: PageId) => void;
  onManageWorkspaces?: () => void;
  onCheckUpdates: () => void;
}

function Sections({ sections, words }: { sections: Section[]; words: string[] }) {
  return (
    <>
      {sections.map((section) => (
        <SectionCard key={section.id} section={section} words={words} />
      ))}
    </>
  );
}

function PageIntro({ page }: { page: PageId }) {
  const found = PAGES.find((each) => each.id === page)!;
  return (
    <div className="preferences__intro">
      <Text component="h2" fw={600} size="lg" m={0}>
        {found.label}
      </Text>
      <Text size="sm" c="dimmed">{found.description}</Text>
    </div>
  );
}

export function PreferencesDialog({ opened, onClose, page, onPage, onManageWorkspaces, onCheckUpdates }: PreferencesDialogProps) {
  const { activeWorkspace } = usePrefs();
  const [search, setSearch] = useState("");
  const catalogue = useMemo(() => buildCatalogue(appFacts().updateEndpoint !== ""), []);
  const words = searchWords(search);

  const close = () => {
    setSearch("");
    onClose();
  };
  const choose = (next: PageId) => {
    setSearch("");
    onPage(next);
  };

  const pageContent = () => {
    const sections = filterCatalogue(catalogue, [], page);
    switch (page) {
      case "appearance":
        return (
          <>
            <PageIntro page={page} />
            {activeWorkspace && (
              <div className="preferences__note">
                <Text size="sm">{`Theme and style belong to the ${activeWorkspace.name} workspace.`}</Text>
                {onManageWorkspaces && (
                  <Button size="compact-sm" variant="subtle" onClick={onManageWorkspaces}>
                    Manage workspaces…
                  </Button>
                )}
              </div>
            )}
            <ThemeStudio />
            <Sections sections={sections} words={[]} />
          </>
        );
      case "keyboard":
        return (
          <>
            <PageIntro page={page} />
            <Sections sections={sections} words={[]} />
            <ShortcutEditor />
          </>
        );
      case "system":
        return (
          <>
            <PageIntro page={page} />
            <IntegrationSection />
          </>
        );
      case "about":
        return (
          <>
            <AboutPage onCheckUpdates={onCheckUpdates} />
            <Sections sections={sections} words={[]} />
          </>
        );
      default:
        return (
          <>
            <PageIntro page={page} />
            <Sections sections={sections} words={[]} />
          </>
        );
    }
  };

  const searchContent = () => {
    const pages = matchingPages(words);
    const sections = filterCatalogue(catalogue, words);
    const integration = integrationMatches(words);
    if (pages.length === 0 && sections.length === 0 && !integration) {
      return (
        <Stack align="flex-start" gap="xs" className="preferences__nothing">
          <Text size="sm">{`No settings match “${search}”.`}</Text>
          <Button size="xs" variant="default" onClick={() => setSearch("")}>
            Clear Search
          </Button>
        </Stack>
      );
    }
    return (
      <>
        {pages.length > 0 && (
          <div className="preferences__page-hits">
            {pages.map((hit) => (
              <Button key={hit.id} size="xs" variant="light" onClick={() => choose(hit.id)}>
                {hit.label}
              </Button>
            ))}
          </div>
        )}
        <Sections sections={sections} words={words} />
        {integration && <IntegrationSection />}
      </>
    );
  };

  return (
    <Modal opened={opened} onClose={close} title="Preferences" size={940} className="preferences" centered>
      <div className="preferences__layout">
        <nav className="preferences__nav" aria-label="Preferences pages">
          <TextInput
            size="xs"
            placeholder="Find a setting"
            aria-label="Find a setting"
            value={search}
            onChange={(event) => setSearch(event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key === "Escape" && search !== "") {
                event.stopPropagation();
                setSearch("");
              }
            }}
            rightSection={search !== "" && <CloseButton size="xs" aria-label="Clear search" onClick={() => setSearch("")} />}
            mb="xs"
          />
          {PAGES.map((each) => (
            <NavLink
              key={each.id}
              component="button"
              label={each.label}
              active={words.length === 0 && each.id === page}
              aria-current={words.length === 0 && each.id === page ? "page" : undefined}
              className={each.id === "system" ? "preferences__nav-item preferences__nav-item--apart" : "preferences__nav-item"}
              onClick={() => choose(each.id)}
            />
          ))}
        </nav>
        <div className="preferences__page" data-page={words.length === 0 ? page : "search"}>
          {words.length === 0 ? pageContent() : searchContent()}
        </div>
      </div>
    </Modal>
  );
}
