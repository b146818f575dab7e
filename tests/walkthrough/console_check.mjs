// The README walkthrough's check of the console its example started: waits for the line saying
// where it listens, logs in over HTTP as the user the example added, opens the start page and the
// partition groups (read from the demo catalogue through the data source) and prints what it saw.
//   node console_check.mjs LOG PID PASSWORD-FILE
// LOG is the console's standard error, PID its process, PASSWORD-FILE the line given to adduser.
// Exits non-zero, with the console's log, when anything is not as it should be.
import { readFileSync } from 'node:fs';
import http from 'node:http';

const [logFile, pidText, passwordFile] = process.argv.slice(2);
const pid = Number(pidText);
const password = readFileSync(passwordFile, 'utf8').replace(/\r?\n$/, '');
const log = () => readFileSync(logFile, 'utf8');

function fail(problem) {
  console.error(`console check: ${problem}\n--- the console's log:\n${log()}`);
  process.exit(1);
}

function alive() {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function address() {
  const until = Date.now() + 60000;
  while (Date.now() < until) {
    const found = /listening on (http:\/\/\S+\/)/.exec(log());
    if (found) return new URL(found[1]);
    if (!alive()) fail('the console ended before it listened');
    await new Promise((done) => setTimeout(done, 50));
  }
  fail('the console did not say where it listens within a minute');
}

function request(base, method, path, { body, cookie } = {}) {
  return new Promise((done, failed) => {
    const headers = {};
    if (cookie) headers.Cookie = cookie;
    if (body !== undefined) {
      headers['Content-Type'] = 'application/x-www-form-urlencoded';
      headers['Content-Length'] = Buffer.byteLength(body);
    }
    const req = http.request(new URL(path, base), { method, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (piece) => (text += piece));
      res.on('end', () => done({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', failed);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const base = await address();
const form = await request(base, 'GET', '/login');
if (form.status !== 200 || !form.text.includes('name=password'))
  fail(`GET /login answered ${form.status}`);

const wrong = await request(base, 'POST', '/login', {
  body: `user=admin&password=${encodeURIComponent(password + 'x')}`,
});
if (wrong.status !== 401) fail(`a wrong password was answered ${wrong.status}`);

const login = await request(base, 'POST', '/login', {
  body: `user=admin&password=${encodeURIComponent(password)}`,
});
const session = (login.headers['set-cookie'] ?? []).map((c) => c.split(';')[0])
  .find((c) => c.startsWith('tarn_session='));
if (login.status !== 303 || !session) fail(`the login of admin was answered ${login.status}`);

const start = await request(base, 'GET', '/', { cookie: session });
if (start.status !== 200 || !start.text.includes('href="/groups"'))
  fail(`the start page was answered ${start.status}: ${start.text}`);
const groups = await request(base, 'GET', '/groups', { cookie: session });
const names = ['Branches', 'Engineering', 'Head Office'].filter((n) => groups.text.includes(n));
if (groups.status !== 200 || names.length !== 3)
  fail(`the partition groups were answered ${groups.status}: ${groups.text}`);

console.log(`console on ${base.host}: admin logged in; partition groups ${names.join(', ')}`);
