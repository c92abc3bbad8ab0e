// Test certificates made with openssl when the fake starts: a CA that the
// test build trusts, the server's certificate for the service host (and any
// other host the test build maps to it) signed by
// it, and a second CA that signed nothing (to show an untrusted peer refused).
// Only the two CA certificates stay on disk, for the client to trust: every
// key is read or dropped at once, so a run that is killed leaves none behind.
import { execFileSync } from 'node:child_process';
import { readFileSync, rmdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const VALID_DAYS = '2';

function openssl(args) {
  execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

function makeCa(dir, name, subject) {
  const key = join(dir, `${name}.key`);
  const cert = join(dir, `${name}.pem`);
  openssl([
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', VALID_DAYS, '-subj', subject,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
  ]);
  return { key, cert };
}

export function makeCertificates(dir, host, otherHosts = []) {
  const ca = makeCa(dir, 'ca', '/CN=Quolvane Test CA');
  const untrusted = makeCa(dir, 'untrusted-ca', '/CN=Untrusted Test CA');
  const key = join(dir, 'server.key');
  const csr = join(dir, 'server.csr');
  const cert = join(dir, 'server.pem');
  const extensions = join(dir, 'server.ext');
  writeFileSync(
    extensions,
    [
      `subjectAltName=${[host, ...otherHosts].map((name) => `DNS:${name}`).join(',')},DNS:localhost,IP:127.0.0.1,IP:::1`,
      'basicConstraints=CA:FALSE',
      'keyUsage=critical,digitalSignature',
      'extendedKeyUsage=serverAuth',
    ].join('\n') + '\n',
  );
  openssl([
    'req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', csr, '-subj', `/CN=${host}`,
  ]);
  const serial = join(dir, 'ca.srl');
  try {
    openssl([
      'x509', '-req', '-in', csr, '-CA', ca.cert, '-CAkey', ca.key, '-CAserial', serial, '-CAcreateserial',
      '-out', cert, '-days', VALID_DAYS, '-extfile', extensions,
    ]);
    return { ca: ca.cert, untrustedCa: untrusted.cert, key: readFileSync(key), cert: readFileSync(cert) };
  } finally {
    for (const file of [ca.key, untrusted.key, key, csr, extensions, serial, cert]) rmSync(file, { force: true });
  }
}

/** Removes what `makeCertificates` left in `dir`, and `dir` itself when nothing else is in it. */
export function removeCertificates(dir, certificates) {
  for (const file of [certificates.ca, certificates.untrustedCa]) rmSync(file, { force: true });
  try {
    rmdirSync(dir);
  } catch {
    // Not empty, or already gone: the caller's files are not ours to remove.
  }
}
