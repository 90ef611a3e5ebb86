// The two Node functions a test uses to run a real garbage collection: the interface's own types hold no
// Node modules.
declare module "node:v8" {
  const v8: { setFlagsFromString(flags: string): void };
  export default v8;
}

declare module "node:vm" {
  const vm: { runInNewContext(code: string): unknown };
  export default vm;
}
