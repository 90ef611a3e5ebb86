// The S3 form: the bucket of a provider (Amazon S3, Cloudflare R2, Backblaze B2, MinIO or another
// S3-compatible service) and its credentials, tested and saved by the back end with the secret key and
// session token in the password store.

import { Checkbox, PasswordInput, Select, Stack, TextInput, Title } from "@mantine/core";
import { useState, type FormEvent } from "react";
import { s3Details, s3Save, s3Test } from "../bridge/commands";
import { parseS3Url } from "../servers/addresses";
import { b2Endpoint, checkS3, r2Endpoint, s3ProviderOf, type S3Fields, type S3Provider } from "../servers/forms";
import { AppearanceSection, FormButtons, Note, RunnerNotice, savedRecord, useRunner, type Appearance, type FormProps } from "./parts";

const PROVIDERS = [
  { value: "amazon", label: "Amazon S3" },
  { value: "r2", label: "Cloudflare R2" },
  { value: "b2", label: "Backblaze B2" },
  { value: "minio", label: "MinIO" },
  { value: "custom", label: "Other S3-compatible provider" },
];

interface S3Details {
  endpoint: string;
  bucket: string;
  region: string;
  prefix: string;
  access_key: string;
  temporary: boolean;
}

function endpointPlaceholder(provider: S3Provider): string {
  if (provider === "r2") return "Generated from your account ID";
  if (provider === "b2") return "Generated from your region";
  if (provider === "minio" || provider === "custom") return "https://s3.example.com";
  return "Automatic for Amazon S3";
}

export function S3Form({ record, search, onSaved }: FormProps) {
  const [fields, setFields] = useState<S3Fields>(() => {
    const start = parseS3Url(record ? "" : search);
    const { provider, accountId } = s3ProviderOf(start.endpoint);
    return { provider, accountId, bucket: start.bucket, region: start.region, endpoint: start.endpoint, prefix: start.prefix, accessKey: "", secret: "", temporary: false, token: "" };
  });
  const [storedToken, setStoredToken] = useState(false);
  const [appearance, setAppearance] = useState<Appearance>({ name: record?.name ?? "", color: record?.color, icon: record?.icon });
  const runner = useRunner<S3Details>("s3", record ? () => s3Details(record.target) as Promise<S3Details> : null, (answer) => {
    const { provider, accountId } = s3ProviderOf(answer.endpoint);
    setStoredToken(answer.temporary);
    setFields((held) => ({
      ...held, provider, accountId, bucket: answer.bucket, region: answer.region, endpoint: answer.endpoint,
      prefix: answer.prefix, accessKey: answer.access_key, temporary: answer.temporary,
    }));
  });
  const saved = record !== null && !runner.recovering;
  const fresh = !saved;
  const locked = saved || runner.loading;
  const { provider } = fields;
  const displayName = appearance.name.trim() || fields.bucket.trim() || "S3";
  const change = (next: Partial<S3Fields>) => {
    runner.edited();
    setFields((held) => ({ ...held, ...next }));
  };
  const chooseProvider = (value: S3Provider) =>
    change({ provider: value, accountId: "", endpoint: "", region: value === "r2" ? "auto" : value === "b2" ? "" : "us-east-1" });
  const secret = () => (record !== null && fields.secret === "" ? null : fields.secret);
  const token = () => {
    if (!fields.temporary) return "";
    if (fields.token === "" && record !== null && storedToken) return null;
    return fields.token;
  };

  const test = () => {
    const checked = checkS3(fields, fresh, storedToken);
    if (!checked.ok) return runner.invalid(checked.message);
    runner.run("test", () => s3Test(checked.value, secret(), token()).then(() => undefined));
  };
  const save = (connect: boolean) => {
    if (saved && record && fields.secret === "" && fields.token === "" && fields.temporary === storedToken) {
      onSaved(savedRecord("s3", record.target, appearance, displayName, record), connect);
      return;
    }
    const checked = checkS3(fields, fresh, storedToken);
    if (!checked.ok) return runner.invalid(checked.message);
    runner.run("save", async () => {
      const answer = (await s3Save(checked.value, secret(), token())) as { target: string };
      onSaved(savedRecord("s3", answer.target, appearance, displayName, record), connect);
    });
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    save(true);
  };

  return (
    <form onSubmit={submit} noValidate>
      <Stack gap="sm">
        <Title order={6}>Bucket</Title>
        {fresh && (
          <Select
            label="Provider"
            data={PROVIDERS}
            value={provider}
            allowDeselect={false}
            disabled={runner.loading}
            comboboxProps={{ withinPortal: false }}
            onChange={(value) => chooseProvider((value ?? "amazon") as S3Provider)}
          />
        )}
        {fresh && provider === "r2" && (
          <TextInput
            label="Cloudflare account ID"
            required
            placeholder="32-character account ID"
            description="Find this in the Cloudflare R2 dashboard."
            value={fields.accountId}
            onChange={(event) => {
              const accountId = event.currentTarget.value;
              change({ accountId, endpoint: r2Endpoint(accountId) ?? "" });
            }}
          />
        )}
        <TextInput label="Bucket name" required placeholder="my-bucket" readOnly={locked} value={fields.bucket} onChange={(event) => change({ bucket: event.currentTarget.value })} data-autofocus />
        <TextInput
          label="Region"
          placeholder={provider === "b2" ? "us-west-004" : "us-east-1"}
          readOnly={locked || provider === "r2"}
          description={provider === "b2" ? "Use the region shown in your bucket’s S3 endpoint." : undefined}
          value={fields.region}
          onChange={(event) => {
            const region = event.currentTarget.value;
            change(provider === "b2" ? { region, endpoint: b2Endpoint(region) ?? "" } : { region });
          }}
        />
        <TextInput
          label="Endpoint URL"
          required={provider === "minio" || provider === "custom"}
          placeholder={endpointPlaceholder(provider)}
          readOnly={locked || provider === "r2" || provider === "b2"}
          description={provider === "minio" ? "Use the S3 API address, rather than the MinIO console address." : undefined}
          value={fields.endpoint}
          onChange={(event) => change({ endpoint: event.currentTarget.value })}
        />
        {/^http:\/\//i.test(fields.endpoint.trim()) && <Note color="yellow">Unencrypted HTTP: use HTTPS if your provider supports it.</Note>}
        <TextInput label="Starting prefix" placeholder="Whole bucket" readOnly={locked} value={fields.prefix} onChange={(event) => change({ prefix: event.currentTarget.value })} />
        <Title order={6}>Credentials</Title>
        <TextInput
          label="Access key ID"
          required
          readOnly={locked}
          description={provider === "b2" ? "Use your Backblaze application key ID." : provider === "r2" ? "Use the access key ID from an R2 S3 API token." : undefined}
          value={fields.accessKey}
          onChange={(event) => change({ accessKey: event.currentTarget.value })}
        />
        <PasswordInput
          label="Secret access key"
          autoComplete="off"
          placeholder={record ? "Leave blank to keep the saved secret" : undefined}
          value={fields.secret}
          onChange={(event) => change({ secret: event.currentTarget.value })}
        />
        <Checkbox label="Use temporary credentials" checked={fields.temporary} onChange={(event) => change({ temporary: event.currentTarget.checked })} />
        {fields.temporary && (
          <PasswordInput
            label="Session token"
            autoComplete="off"
            placeholder={record && storedToken ? "Leave blank to keep the saved token" : undefined}
            value={fields.token}
            onChange={(event) => change({ token: event.currentTarget.value })}
          />
        )}
        <AppearanceSection value={appearance} onChange={setAppearance} displayName={displayName} placeholder={displayName} kind="s3" />
        <RunnerNotice runner={runner} name={displayName} tested />
        <FormButtons runner={runner} onTest={test} onSave={() => save(false)} />
      </Stack>
    </form>
  );
}
