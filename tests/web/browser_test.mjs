// tarn-console in a real browser: headless Chromium driven by Playwright against a console
// started on a free loopback port over an embedded catalogue made for the run. Logs in, runs the
// general report form end to end in both report modes, and checks that a wrong password, a POST
// without the session's token or from another origin, and a session after logout are refused.
// Run by ctest (TARN_BUILD_DIR and TARN_SOURCE_DIR set); exits non-zero on any failure.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync, writeFileSync, readdirSync, linkSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';

const here = path.dirname(new URL(import.meta.url).pathname);
const build = process.env.TARN_BUILD_DIR;
const source = process.env.TARN_SOURCE_DIR ?? path.resolve(here, '../..');
if (!build) throw new Error('TARN_BUILD_DIR must name the build folder');
const bin = (name) => path.join(build, 'bin', name);

let chromium;
try {
  chromium = createRequire(path.join(here, 'package.json'))('playwright-core').chromium;
} catch (e) {
  throw new Error(`playwright-core is not installed under tests/web (scripts/bootstrap installs it): ${e.message}`);
}

function onPath(name) {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    const candidate = path.join(dir, name);
    if (dir && existsSync(candidate)) return candidate;
  }
  throw new Error(`${name} is not on PATH (scripts/bootstrap installs it)`);
}

function run(program, args, input) {
  const result = spawnSync(program, args, { input, encoding: 'utf8' });
  if (result.status !== 0)
    throw new Error(`${path.basename(program)} ${args.join(' ')} failed: ${result.stderr}`);
  return result.stdout;
}

const folder = mkdtempSync(path.join(tmpdir(), 'tarn-console-test-'));
const catalogue = `Provider=TarnEmbedded;Data Source=${path.join(folder, 'catalogue.db')}`;
const hive = path.join(folder, 'hive.db');
const users = path.join(folder, 'users');
// The console's components load from a copy of the build's lib/ here, so that the logs they write
// beside their own files stay in this folder.
const components = path.join(folder, 'lib');
mkdirSync(components);
for (const name of readdirSync(path.join(build, 'lib')).filter((n) => n.endsWith('.so'))) {
  try {
    linkSync(path.join(build, 'lib', name), path.join(components, name));
  } catch {
    copyFileSync(path.join(build, 'lib', name), path.join(components, name));
  }
}

// Four files on SRV1, two of them .doc; .doc files elsewhere; one name that is markup.
function makeCatalogue() {
  run(bin('tarn-sql'), [`${catalogue};Create=True`, '-f', path.join(source, 'catalogue/catalogue.sql')]);
  const sql = (statement) => run(bin('tarn-sql'), [catalogue, statement]);
  sql("INSERT INTO PartitionGroup (PartitionGroupId, PartitionGroupName) VALUES (0x01, 'Servers')");
  sql("INSERT INTO Partition (PartitionGroupId, ComputerName, PartitionName, ShareName) VALUES " +
      "(0x01, 'SRV1', 'D:', 'data'), (0x01, 'SRV2', 'C:', 'c'), (0x01, 'SRV10', 'E:', 'e')");
  sql('INSERT INTO FileSpec (PartitionId, DirName, FileName, Extension, Size, Owner, OwnerDomain, ' +
      'CreationTime, AccessTime, WriteTime) VALUES ' +
      "(1, '\\Docs\\', 'plan', '.doc', 3145728, 'jsmith', 'CORP', '03/06/2001', '03/07/2001', '03/08/2001')," +
      "(1, '\\Docs\\', 'a<b>', '.doc', 1024, 'mary', 'CORP', '03/06/2001', '03/07/2001', '03/08/2001')," +
      "(1, '\\Docs\\', 'notes', '.txt', 2048, 'jsmith', 'CORP', '03/06/2001', '03/07/2001', '03/08/2001')," +
      "(1, '\\Temp\\', 'README', NULL, 10, 'mary', 'CORP', '03/06/2001', '03/07/2001', '03/08/2001')," +
      "(2, '\\Docs\\', 'plan', '.doc', 4096, 'jsmith', 'CORP', '03/06/2001', '03/07/2001', '03/08/2001')," +
      "(3, '\\Docs\\', 'budget', '.doc', 8192, 'jsmith', 'CORP', '03/06/2001', '03/07/2001', '03/08/2001')");
}

function startConsole() {
  return new Promise((resolve, reject) => {
    let timer;
    const child = spawn(bin('tarn-console'),
      ['--listen', '127.0.0.1:0', '--users', users, '--connection', catalogue],
      { env: { ...process.env, TARN_HIVE: hive, TARN_COMPONENT_PATH: components },
        stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => {
      log += text;
      const m = log.match(/listening on (http:\/\/127\.0\.0\.1:\d+)\//);
      if (m) {
        clearTimeout(timer);
        resolve({ child, base: m[1], log: () => log });
      }
    });
    child.on('exit', (code) => reject(new Error(`tarn-console ended (${code}): ${log}`)));
    timer = setTimeout(() => reject(new Error(`tarn-console did not start: ${log}`)), 20000);
  });
}

async function runGeneralReport(page) {
  await page.goto('/');
  await page.click('text=General report');
  await page.waitForSelector('input[name=CompName]');
  await page.fill('input[name=CompName]', 'SRV1');
  await page.fill('input[name=FileExtension]', 'doc');
  const [report] = await Promise.all([
    page.waitForEvent('popup'),
    page.click('input[type=submit][value="Display Report"]'),
  ]);
  await report.waitForLoadState();
  const headers = await report.$$eval('#report-rows th', (cells) => cells.map((c) => c.textContent));
  const rows = await report.$$eval('#report-rows tbody tr', (trs) =>
    trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)));
  const total = await report.textContent('#report-total');
  const chart = await report.$('svg[aria-label="Space by file type"]');
  const injected = await report.$('#report-rows b');
  await report.close();
  return { headers, rows, total, chart, injected };
}

// Every report form of the start page, sent as it opens: each gives its result page.
async function runEveryForm(page) {
  const forms = [
    ['General report', 'General report', 6],
    ['Duplicate files', 'Duplicate files', 1],
    ['File type summary', 'File type summary', 3],
    ['Files by owner', 'Files by owner', 6],
    ['Largest files', 'Largest files', 6],
    ['Multimedia finder', 'Multimedia files', 6],
    ['Stale files', 'Stale files', 0],
  ];
  for (const [link, title, rows] of forms) {
    await page.goto('/');
    await page.click(`text=${link}`);
    const [report] = await Promise.all([
      page.waitForEvent('popup'),
      page.click('input[type=submit][value="Display Report"]'),
    ]);
    await report.waitForLoadState();
    assert.equal(await report.textContent('h1'), title, link);
    assert.equal(await report.locator('#report-rows tbody tr').count(), rows, link);
    await report.close();
  }
  // The old-folders form asks the catalogue to prepare its data, which this one cannot.
  await page.goto('/');
  await page.click('text=Old folders');
  const [prepare] = await Promise.all([
    page.waitForEvent('popup'),
    page.click('input[type=submit][value="Generate Data"]'),
  ]);
  await prepare.waitForLoadState();
  assert.match(await prepare.textContent('body'), /offers no procedure for it/);
  await prepare.close();
}

function column(result, ...names) {
  const index = result.headers.findIndex((h) => names.includes(h));
  assert.ok(index >= 0, `no column ${names} in ${result.headers}`);
  return result.rows.map((row) => row[index].trim());
}

async function main() {
  makeCatalogue();
  run(bin('tarn-console'), ['adduser', users, 'admin'], 'right password\n');
  // A request for help is never taken for a user's name.
  assert.match(run(bin('tarn-console'), ['adduser', users, '--help'], 'a password\n'), /^usage: tarn-console/);
  assert.doesNotMatch(readFileSync(users, 'utf8'), /^--help:/m);
  const server = await startConsole();
  const browser = await chromium.launch({ executablePath: onPath('chromium'), headless: true });
  try {
    const context = await browser.newContext({ baseURL: server.base });
    const page = await context.newPage();

    // Every page but the login sends the browser to the login.
    await page.goto('/');
    assert.equal(new URL(page.url()).pathname, '/login');

    // A wrong password is refused, and nothing is open afterwards.
    await page.fill('input[name=user]', 'admin');
    await page.fill('input[name=password]', 'wrong password');
    const refused = await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
    assert.equal(refused[0].status(), 401);
    assert.match(await page.textContent('body'), /The name or the password is wrong/);
    await page.goto('/');
    assert.equal(new URL(page.url()).pathname, '/login');

    await page.fill('input[name=user]', 'admin');
    await page.fill('input[name=password]', 'right password');
    await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
    assert.equal(new URL(page.url()).pathname, '/');
    const cookie = (await context.cookies()).find((c) => c.name === 'tarn_session');
    assert.ok(cookie && cookie.httpOnly && cookie.sameSite === 'Strict' && cookie.expires > 0);
    assert.equal(cookie.value.length, 64);

    // Procedure mode (no "Custom" value): the re-created procedure's rows.
    const byProcedure = await runGeneralReport(page);
    assert.deepEqual(column(byProcedure, 'fullpath').sort(), ['a<b>.doc', 'plan.doc']);
    assert.deepEqual(column(byProcedure, 'ComputerName'), ['SRV1', 'SRV1']);
    assert.equal(byProcedure.total, '2');
    assert.ok(byProcedure.chart, 'the file-type chart is on the report page');
    assert.equal(byProcedure.injected, null, 'a file name is shown as text');

    await runEveryForm(page);

    // Stored-row mode: the statement stored in REPORTS.
    run(bin('tarn-reg'), ['--hive', hive, 'add', 'Software\\Corvane\\Tarn\\Custom']);
    run(bin('tarn-reg'), ['--hive', hive, 'set', 'Software\\Corvane\\Tarn\\Custom', 'Custom', '--sz', '1']);
    const stored = await runGeneralReport(page);
    assert.deepEqual(column(stored, 'File Name').sort(), ['a<b>.doc', 'plan.doc']);
    assert.deepEqual(column(stored, 'Computer'), ['SRV1', 'SRV1']);
    assert.equal(stored.total, '2');
    assert.ok(stored.chart);
    await runEveryForm(page);

    // The partition groups, and a manual import registering the one data file of a folder.
    await page.goto('/groups');
    assert.equal(await page.textContent('a[href^="TarnGroupMembers.asp"]'), 'Servers');
    // The folder is named as the managed servers' folders are, below the drive root.
    const drives = path.join(folder, 'drives');
    const drop = path.join(drives, 'D', 'drop');
    mkdirSync(drop, { recursive: true });
    writeFileSync(path.join(drop, 'SRV1_D_VELMFILEDATA.CSV'), '');
    writeFileSync(path.join(drop, 'notes.txt'), '');
    run(bin('tarn-reg'), ['--hive', hive, 'add', 'Software\\Corvane\\Tarn\\Paths']);
    run(bin('tarn-reg'), ['--hive', hive, 'set', 'Software\\Corvane\\Tarn\\Paths', 'DriveRoot', '--sz', drives]);
    await page.goto('/import');
    await page.fill('input[name=Folder]', 'D:\\drop');
    await Promise.all([page.waitForNavigation(), page.click('text=Register files')]);
    assert.match(await page.textContent('body'), /are registered for import/);
    // (tarn-sql writes a backslash of a value as two.)
    assert.equal(run(bin('tarn-sql'), [catalogue, 'SELECT FilePath, Computer, FileSystem FROM MANUALIMPORTFILES']),
      'FilePath\tComputer\tFileSystem\nD:\\\\drop\\\\SRV1_D_VELMFILEDATA.CSV\tSRV1\tD\n');

    // A POST without the session's token, or from another origin, is refused.
    const noToken = await context.request.post('/Report.asp',
      { form: { ReportName: 'GeneralReport', CompName: 'SRV1' }, maxRedirects: 0 });
    assert.equal(noToken.status(), 403);
    const html = await (await context.request.get('/')).text();
    const token = html.match(/name=TarnToken value=([0-9a-f]{64})/)[1];
    const foreign = await context.request.post('/Report.asp', {
      form: { ReportName: 'GeneralReport', TarnToken: token },
      headers: { Origin: 'http://evil.example' }, maxRedirects: 0 });
    assert.equal(foreign.status(), 403);

    // Logging out ends the session: the old cookie opens nothing any more.
    await page.goto('/');
    await Promise.all([page.waitForNavigation(), page.click('nav button[type=submit]')]);
    assert.equal(new URL(page.url()).pathname, '/login');
    const replay = await browser.newContext({ baseURL: server.base });
    await replay.addCookies([{ ...cookie }]);
    const after = await replay.request.get('/', { maxRedirects: 0 });
    assert.equal(after.status(), 303);
    assert.equal(after.headers()['location'], '/login');
    await replay.close();

    const log = server.log();
    assert.match(log, /Z admin POST \/forms\/Report\.asp 200 \d+ms/);
    assert.doesNotMatch(log, /right password|wrong password/);
    console.log('tarn-console browser test: passed');
  } finally {
    await browser.close();
    server.child.kill('SIGTERM');
    await new Promise((resolve) => server.child.once('exit', resolve));
  }
}

main()
  .catch((e) => {
    console.error(e);
    process.exitCode = 1;
  })
  .finally(() => rmSync(folder, { recursive: true, force: true }));
