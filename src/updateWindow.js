// The update window's page: shown in the launcher's own language while the update code works.
import { loadSettings } from './platform.js';
import { initI18n, translatePage } from './i18n.js';

async function start() {
  const settings = await loadSettings().catch(() => null);
  await initI18n(settings?.uiLanguage ?? 'auto');
  translatePage();
}

start().catch((error) => console.error('Starting the update window failed:', error));
