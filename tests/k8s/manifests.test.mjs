// deploy/*.yaml against the Kubernetes API: every object of every file passes the API's schemas
// and names only fields they know; bad-manifests.yaml shows the check failing each kind of
// mistake; and the objects hold what running veltrano-render there needs. No cluster runs here.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const { checkText } = await import("./check.mjs").catch(() => {
  console.error("kubernetes-models and yaml are not installed in tests/k8s: run scripts/setup.sh --dev");
  process.exit(1);
});
const here = dirname(fileURLToPath(import.meta.url));
const deploy = join(here, "..", "..", "deploy");
const files = readdirSync(deploy).filter((f) => f.endsWith(".yaml"));

const objects = new Map(); // "Kind/name" -> object, from every file
for (const f of files) {
  for (const r of await checkText(readFileSync(join(deploy, f), "utf8"))) {
    if (r.object?.kind) objects.set(`${r.object.kind}/${r.object.metadata?.name}`, { file: f, ...r });
  }
}
const get = (key) => {
  assert.ok(objects.has(key), `deploy/ holds ${key}`);
  return objects.get(key).object;
};

test("every object in deploy/*.yaml passes the schemas, field names included", () => {
  for (const f of ["render-job.yaml", "render-service.yaml"]) assert.ok(files.includes(f), f);
  for (const [key, { file, problems }] of objects) assert.deepEqual(problems, [], `${file}: ${key}`);
});

test("each bad manifest is refused with the problem its comment names", async () => {
  const documents = readFileSync(join(here, "bad-manifests.yaml"), "utf8").split(/^---$/m);
  assert.ok(documents.length >= 10);
  for (const text of documents) {
    const expected = /^# expect: (.*)$/m.exec(text)?.[1];
    assert.ok(expected, `every bad manifest says what must be reported: ${text}`);
    const results = await checkText(text);
    assert.equal(results.length, 1);
    const { problems } = results[0];
    assert.equal(problems.length, 1, `${expected}: ${problems.join("; ")}`);
    assert.ok(problems[0].startsWith(expected), `"${problems[0]}" reports "${expected}"`);
  }
});

const hardened = (pod, container) => {
  assert.equal(pod.securityContext.runAsNonRoot, true);
  assert.equal(pod.securityContext.runAsUser, 10001); // the image's user
  assert.equal(container.securityContext.allowPrivilegeEscalation, false);
  assert.equal(container.securityContext.readOnlyRootFilesystem, true);
  assert.deepEqual(container.securityContext.capabilities.drop, ["ALL"]);
  for (const r of ["requests", "limits"]) for (const what of ["cpu", "memory"]) assert.ok(container.resources[r][what], `${r}.${what}`);
};

test("the Job renders shard $JOB_COMPLETION_INDEX of as many as it completes", () => {
  const job = get("Job/veltrano-render");
  const pod = job.spec.template.spec;
  const [render] = pod.containers;
  assert.equal(job.spec.completionMode, "Indexed");
  assert.ok(job.spec.parallelism >= 1 && job.spec.backoffLimitPerIndex >= 1);
  assert.equal(pod.restartPolicy, "Never"); // what backoffLimitPerIndex requires
  assert.equal(pod.securityContext.fsGroup, 10001);
  const command = [...render.command, ...render.args].join(" ");
  assert.ok(command.includes(`--shard "$JOB_COMPLETION_INDEX/${job.spec.completions}"`), command);
  assert.ok(command.includes("--skip-existing"));
  hardened(pod, render);
});

test("the service listens on the pod's addresses, probed, scraped, scaled and budgeted", () => {
  const deployment = get("Deployment/veltrano-render-service");
  const pod = deployment.spec.template.spec;
  const [render] = pod.containers;
  const labels = deployment.spec.template.metadata.labels;
  const serve = render.args.indexOf("--serve");
  assert.ok(serve >= 0 && render.args[serve + 1] === "0.0.0.0:8080", render.args.join(" "));
  const port = render.ports.find((p) => p.containerPort === 8080);
  for (const probe of [render.readinessProbe, render.livenessProbe]) {
    assert.equal(probe.httpGet.path, "/healthz");
    assert.ok(probe.httpGet.port === port.name || probe.httpGet.port === 8080);
  }
  assert.deepEqual(deployment.spec.template.metadata.annotations, {
    "prometheus.io/scrape": "true",
    "prometheus.io/port": "8080",
    "prometheus.io/path": "/metrics",
  });
  hardened(pod, render);
  for (const mount of render.volumeMounts) {
    const volume = pod.volumes.find((v) => v.name === mount.name);
    assert.ok(volume?.emptyDir, `${mount.mountPath} is a writable emptyDir under a read-only root`);
  }

  const hpa = get("HorizontalPodAutoscaler/veltrano-render-service");
  assert.equal(hpa.apiVersion, "autoscaling/v2");
  assert.deepEqual(hpa.spec.scaleTargetRef, { apiVersion: "apps/v1", kind: "Deployment", name: "veltrano-render-service" });
  assert.equal(hpa.spec.metrics[0].resource.name, "cpu");
  const budget = get("PodDisruptionBudget/veltrano-render-service");
  assert.deepEqual(budget.spec.selector.matchLabels, labels);
  assert.deepEqual(get("Service/veltrano-render").spec.selector, labels);
  assert.deepEqual(deployment.spec.selector.matchLabels, labels);
});
