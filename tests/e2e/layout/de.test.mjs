// The layout check of every screen of the real window in German, at both window sizes.
import { layoutTests } from '../support/layoutWalk.mjs';

layoutTests('de');
