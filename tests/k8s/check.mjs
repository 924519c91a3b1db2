// Checks Kubernetes objects against the API's schemas (kubernetes-models) and, beyond what the
// schemas reject, against their field names: the API server prunes or refuses a field it does
// not know, so a misspelt "resouces" or an fsGroup in a container's securityContext would go
// unnoticed until a cluster ignored it.
import { parseAllDocuments } from "yaml";

// "apps/v1" -> kubernetes-models/apps/v1, "v1" -> kubernetes-models/v1
function modulePath(apiVersion, kind) {
  return `kubernetes-models/${apiVersion}/${kind}`;
}

async function modelFor(apiVersion, kind) {
  if (typeof apiVersion !== "string" || !/^([a-z0-9.-]+\/)?v[0-9a-z]+$/.test(apiVersion)) return null;
  if (typeof kind !== "string" || !/^[A-Z][A-Za-z0-9]*$/.test(kind)) return null;
  try {
    const model = (await import(modulePath(apiVersion, kind)))[kind];
    return model && model.kind === kind && model.apiVersion === apiVersion ? model : null;
  } catch {
    return null;
  }
}

const pointer = (path, key) => path + "/" + String(key).replace(/~/g, "~0").replace(/\//g, "~1");
const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

// The compiled validators read data.<name> for every property their schema names, present or
// not, and enumerate an object only when the schema makes it a map; watching those reads gives
// each object's known field names without a second copy of the schemas.
function watched(value, path, seen) {
  if (value === null || typeof value !== "object") return value;
  if (!seen.has(path)) seen.set(path, { names: new Set(), map: false });
  const entry = seen.get(path);
  return new Proxy(value, {
    get(target, key, receiver) {
      if (typeof key !== "string") return Reflect.get(target, key, receiver);
      entry.names.add(key);
      return Object.hasOwn(target, key) ? watched(target[key], pointer(path, key), seen) : target[key];
    },
    ownKeys(target) {
      entry.map = true;
      return Reflect.ownKeys(target);
    },
  });
}

function unknownFields(value, path, seen, problems) {
  if (Array.isArray(value)) {
    value.forEach((item, i) => unknownFields(item, pointer(path, i), seen, problems));
    return;
  }
  if (!isObject(value)) return;
  const entry = seen.get(path);
  // A map's keys are data, not field names; an object the validator never entered lies under a
  // field already reported (or a free-form one), so nothing more can be said of it.
  if (!entry || entry.map) {
    if (entry) for (const [k, v] of Object.entries(value)) unknownFields(v, pointer(path, k), seen, problems);
    return;
  }
  for (const [k, v] of Object.entries(value)) {
    if (!entry.names.has(k)) problems.push(`${pointer(path, k)}: unknown field "${k}"`);
    else unknownFields(v, pointer(path, k), seen, problems);
  }
}

// The problems of one object, each a line naming the field's JSON pointer; none when it is good.
export async function checkObject(object) {
  if (!isObject(object)) return ["the document is not a mapping"];
  const { apiVersion, kind } = object;
  if (apiVersion === undefined) return ["/apiVersion: missing"];
  if (kind === undefined) return ["/kind: missing"];
  const model = await modelFor(apiVersion, kind);
  if (!model) return [`/kind: unknown kind "${kind}" in apiVersion "${apiVersion}"`];
  const problems = [];
  const seen = new Map();
  try {
    model.prototype.validate.call(watched(object, "", seen));
  } catch (e) {
    for (const err of e.errors ?? []) {
      const what = err.params?.missingProperty ? `required field "${err.params.missingProperty}" missing` : err.message;
      problems.push(`${err.instancePath || "/"}: ${what}`);
    }
    if (!e.errors) problems.push(String(e.message ?? e));
  }
  unknownFields(object, "", seen, problems);
  return problems;
}

// Every document of a YAML text, parsed and checked: [{ object, problems }].
export async function checkText(text) {
  const results = [];
  for (const doc of parseAllDocuments(text)) {
    if (doc.errors.length) {
      results.push({ object: null, problems: doc.errors.map((e) => e.message) });
      continue;
    }
    const object = doc.toJS();
    if (object === null) continue; // an empty document, as after a trailing "---"
    results.push({ object, problems: await checkObject(object) });
  }
  return results;
}
