// Texts that leave the page for the client's log (which bug reports upload)
// lose every address, with its query, and every access token.
const address = /\b[a-z][a-z0-9+.-]*:\/\/[^\s"'<>]*/gi;
// A JSON web token: three base64url parts, the first of them JSON ("eyJ").
const webToken = /\beyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*/g;
const tokenParameter = /\b(access_token|token)=[^\s&"'<>]*/gi;

export function scrub(text, secrets = []) {
  let out = String(text ?? '');
  for (const secret of secrets) {
    if (typeof secret === 'string' && secret.length >= 8) out = out.split(secret).join('[token]');
  }
  return out
    .replace(address, '[address]')
    .replace(webToken, '[token]')
    .replace(tokenParameter, '$1=[token]');
}
