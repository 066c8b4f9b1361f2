// The layout check of every screen of the real window in English, at both window sizes.
import { layoutTests } from '../support/layoutWalk.mjs';

layoutTests('en');
