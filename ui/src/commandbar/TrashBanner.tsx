// The banner above the Recycle Bin's file list.

import { Button, Text } from "@mantine/core";
import "./commandbar.css";

export function TrashBanner({ trashName, onEmpty }: { trashName: string; onEmpty(): void }) {
  return (
    <div className="trash-banner" role="note">
      <Text size="sm">Select items in the {trashName} to restore them or delete them for good.</Text>
      <Button size="compact-sm" color="red" onMouseDown={(event) => event.preventDefault()} onClick={onEmpty}>
        Empty {trashName}
      </Button>
    </div>
  );
}
